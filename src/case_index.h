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
  bool empty() const { return used_ == 0; }

  // For a lower-case name: the spelling on disk to query instead, the first
  // byte by byte where several differ only in case. Empty when the name is
  // to be queried as it is (it has no other spelling on disk, or its own
  // spelling is there too).
  std::string_view resolve(std::string_view lower) const;

 private:
  // Open addressing over the names themselves: a probe of a short name
  // touches one slot, and nothing else. Longer names live in names_.
  static constexpr std::size_t kInline = 24;
  struct Slot {
    std::uint32_t hash;    // of the folded name
    std::uint16_t length;  // 0: a free slot
    std::uint8_t exact;    // the folded spelling is on disk too
    std::uint8_t unused;
    union {
      char text[kInline];    // a name of up to kInline bytes
      std::uint32_t offset;  // where a longer one begins in names_
    };
  };
  std::string_view name_of(const Slot& s) const {
    return s.length <= kInline
               ? std::string_view(s.text, s.length)
               : std::string_view(names_).substr(s.offset, s.length);
  }
  void keep(Slot& slot, std::string_view name, std::uint32_t hash);
  // Where lower is kept, or the free slot where it would go.
  std::size_t slot_of(std::string_view lower, std::uint32_t hash) const;
  void grow();

  std::string names_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace areastamp

#endif
