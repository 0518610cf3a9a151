#include "any_case.h"

#include <new>
#include <system_error>

namespace areastamp {

AnyCaseDirectory::Listing AnyCaseDirectory::listing() noexcept {
  // Acquire: pairs with the release below, so a thread that finds the
  // listing made also sees the sealed index whole.
  Listing listing = listing_.load(std::memory_order_acquire);
  if (listing != Listing::none) return listing;
  try {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Relaxed: the only store is made under this same mutex, which orders
    // it and the index before this load.
    listing = listing_.load(std::memory_order_relaxed);
    if (listing != Listing::none) return listing;
    Found read = Found::out_of_memory;
    try {
      read = list_names(index_);
    } catch (const std::bad_alloc&) {
      // Only where no platform ends the run out of memory (the in-memory
      // directory of the tests). What was added is given back at once.
      index_ = CaseIndex(key_);
    }
    index_.seal();
    listing = read == Found::yes      ? Listing::made
              : read == Found::absent ? Listing::refused
              : read == Found::failed ? Listing::failed
                                      : Listing::out_of_memory;
    // Release: see the acquire above. Threads that waited on the mutex
    // see it through the mutex (the relaxed load above) as well.
    listing_.store(listing, std::memory_order_release);
    return listing;
  } catch (const std::system_error&) {
    return Listing::failed;  // no mutex could be had
  }
}

Found AnyCaseDirectory::find(std::string_view lower, std::string_view spelled,
                             FileStatus* status) {
  bool asked = false;  // lower was queried already, and was absent
  Listing made = listing_.load(std::memory_order_acquire);  // see listing()
  if (made == Listing::none) {
    const Found found = query(lower, status);
    if (found != Found::absent) return found;
    asked = true;
    made = listing();
  }
  switch (made) {
    case Listing::none:
    case Listing::made:
      break;
    case Listing::refused: {
      // A directory that can be searched but not read: try the name as the
      // list spells it too.
      if (!asked) {
        const Found found = query(lower, status);
        if (found != Found::absent) return found;
      }
      return spelled != lower ? query(spelled, status) : Found::absent;
    }
    case Listing::failed:
      return Found::failed;
    case Listing::out_of_memory:
      return Found::out_of_memory;
  }
  const CaseIndex::Match match = index_.resolve(lower);
  // The lower-case spelling first wherever it may be on disk: it wins.
  if (!asked && (match.on_disk.empty() || match.lower_first)) {
    const Found found = query(lower, status);
    if (found != Found::absent) return found;
    asked = true;
  }
  if (match.on_disk.empty()) return Found::absent;
  const Found found = query(match.on_disk, status);
  if (found != Found::absent || asked) return found;
  // Renamed since the listing, to the lower-case spelling perhaps.
  return query(lower, status);
}

}  // namespace areastamp
