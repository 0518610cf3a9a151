// One entry's lookup: the status query and, for a found file, its local
// date, as a value that says what became of it.
#ifndef AREASTAMP_LOOKUP_H
#define AREASTAMP_LOOKUP_H

#include <cstdint>
#include <string_view>

#include "file_directory.h"
#include "local_time.h"

namespace areastamp {

struct Lookup {
  // absent until a query finds the file; failed: DIR's file system could
  // not answer, and nothing more is written; out_of_memory: the query
  // could not be made.
  Found found = Found::absent;
  // Only when found is Found::yes:
  std::int64_t size = 0;
  bool dated = false;  // false: the time could not be converted
  CalendarDate date{};
};

// One status query and, for a found file, its local date. lower and
// spelled are as FileDirectory::find() takes them. Never throws: a query
// that runs out of memory (the system's ENOMEM, or a directory that throws
// std::bad_alloc where no platform ends the run itself, as in the tests) or
// that the file system fails says so in its result.
Lookup look_up(FileDirectory& directory, const LocalTime& local_time,
               std::string_view lower, std::string_view spelled) noexcept;

}  // namespace areastamp

#endif
