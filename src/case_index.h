// Finds a directory entry by a name whatever the case of its letters A to Z,
// the way DOS file systems answer. Built once from a listing of the directory.
#ifndef AREASTAMP_CASE_INDEX_H
#define AREASTAMP_CASE_INDEX_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace areastamp {

class CaseIndex {
 public:
  // Records one name found on disk.
  void add(std::string_view name);
  // Call once after the last add().
  void seal();

  // The name on disk that matches name ignoring case: name itself when it is
  // on disk, else the first match byte by byte. Null when none matches.
  const std::string* resolve(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> names_;  // folded, on disk
  mutable std::string folded_;
};

}  // namespace areastamp

#endif
