// What every system's output shares about the run's new file in OUT's
// folder: its name, and what the list's folder seeing it tells.
#ifndef AREASTAMP_NEW_FILE_H
#define AREASTAMP_NEW_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "ascii.h"
#include "platform.h"

namespace areastamp {

// ".areastamp-" and twelve letters or digits: a name that no board offers
// as an upload (it starts with a dot) and that says whose it is.
inline constexpr char kNewFilePrefix[] = ".areastamp-";
inline constexpr std::size_t kNewNameSize = sizeof kNewFilePrefix - 1 + 12;

// splitmix64's finish: each bit of x moves about half the bits of the
// result, so that close seeds (clocks, process numbers) give far names.
std::uint64_t mix64(std::uint64_t x);

// Another name at each call, from a seed of the system's entropy; a name
// that is taken is passed over by the caller (it creates exclusively).
class NewFileNames {
 public:
  explicit NewFileNames(std::uint64_t seed) : state_(seed) {}
  // Writes a name and a NUL into name, of kNewNameSize + 1 bytes.
  void next(char* name);

 private:
  std::uint64_t state_;
};

// The same name with the case of each letter A to Z swapped; units of 0x80
// and above stay (for wide names too).
template <typename Char>
std::basic_string<Char> swapped_case(std::basic_string<Char> name) {
  for (Char& c : name) {
    if (c < 0 || c >= 0x80) continue;
    const char b = static_cast<char>(c);
    c = static_cast<Char>(is_upper_ascii(b) ? lower_ascii(b) : upper_ascii(b));
  }
  return name;
}

// Whether OUT's folder is the list's, and whether it finds names whatever
// their case, told by what the list's folder shows: exists(name) says
// whether it holds name. The run's new file in OUT's folder (new_name, where
// one was made) tells it whatever numbers a file system gives (a FUSE or
// network mount, one folder mounted twice); else only same_by_identity, the
// folders' own numbers, and the list's name in the other case are left.
template <typename String, typename Exists>
void probe_folders(const String* new_name, const String& list_name,
                   bool same_by_identity, Exists exists, OutputFacts* facts) {
  if (new_name != nullptr) {
    facts->same_folder = exists(*new_name);
    facts->folds_case = facts->same_folder && exists(swapped_case(*new_name));
    return;
  }
  facts->same_folder = same_by_identity;
  const String other = swapped_case(list_name);
  facts->folds_case = same_by_identity && other != list_name && exists(other);
}

}  // namespace areastamp

#endif
