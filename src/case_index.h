// Finds a directory entry by a lower-cased name whatever the case of its
// letters A to Z on disk, the way DOS file systems answer. Built once from a
// listing of the directory, then read by many threads at once.
//
// Only names with a capital letter are kept: a name without one is its own
// lower-case spelling, which the caller queries directly. So an area whose
// names are all lower case keeps nothing, and one that has capitals costs
// one hash probe per lookup.
#ifndef AREASTAMP_CASE_INDEX_H
#define AREASTAMP_CASE_INDEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace areastamp {

class CaseIndex {
 public:
  // First every name on disk (names without a capital are passed over)...
  void add(std::string_view name);
  // ...then, unless empty(), every name without a capital again: where one
  // is on disk, it is taken before its other spellings.
  void add_exact(std::string_view name);

  // No name on disk has a capital letter.
  bool empty() const { return entries_.empty(); }

  // For a lower-case name: the spelling on disk to query instead, the first
  // byte by byte where several differ only in case. Empty when the name is
  // to be queried as it is (it has no other spelling on disk, or its own
  // spelling is there too).
  std::string_view resolve(std::string_view lower) const;

 private:
  struct Entry {
    std::uint32_t offset;  // into names_
    std::uint32_t length;
    std::uint32_t hash;  // of the folded name
    bool exact;          // the folded spelling is on disk too
  };
  std::string_view name_of(const Entry& e) const {
    return std::string_view(names_).substr(e.offset, e.length);
  }
  std::uint32_t* slot_of(std::string_view lower, std::uint32_t hash);
  const std::uint32_t* slot_of(std::string_view lower,
                               std::uint32_t hash) const;
  void grow();

  std::string names_;                 // the kept names, end to end
  std::vector<Entry> entries_;        //
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is free
};

}  // namespace areastamp

#endif
