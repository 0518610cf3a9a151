#include "lookup.h"

#include <new>

namespace areastamp {

Lookup look_up(FileDirectory& directory, const LocalTime& local_time,
               std::string_view lower, std::string_view spelled) noexcept {
  Lookup lookup;
  FileStatus status;
  try {
    lookup.found = directory.find(lower, spelled, &status);
    if (lookup.found == Found::yes) {
      lookup.size = status.size;
      // A platform may keep the rules of each year it converts.
      lookup.dated = local_time.date(status.mtime, &lookup.date);
    }
  } catch (const std::bad_alloc&) {
    lookup = Lookup();
    lookup.found = Found::out_of_memory;
  }
  return lookup;
}

}  // namespace areastamp
