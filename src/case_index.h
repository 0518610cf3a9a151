// Finds a directory entry by a lower-cased name whatever the case of its
// letters A to Z on disk, the way DOS file systems answer. Built once from a
// listing of the directory, then read by many threads at once.
//
// Only names with a capital letter are kept: a name without one is its own
// lower-case spelling, which the caller queries directly. So an area whose
// names are all lower case keeps nothing, and one that has capitals costs
// one hash probe per lookup.
//
// The names are chosen by whoever uploads to the area, so the hash is keyed
// with a key drawn for each run: no list of names made in advance can pile
// up in one chain of the table.
#ifndef AREASTAMP_CASE_INDEX_H
#define AREASTAMP_CASE_INDEX_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace areastamp {

// The 128 bits that key the index's hash.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

class CaseIndex {
 public:
  explicit CaseIndex(HashKey key = {}) : key_(key) {}

  // Every name on disk, in any order... When an allocation fails (it
  // throws std::bad_alloc) the index stays as it was before the call.
  void add(std::string_view name);
  // ...and then this once.
  void seal() noexcept;

  // No name on disk has a capital letter.
  bool empty() const { return used_ == 0; }

  struct Match {
    // The spelling on disk to query, the first byte by byte where several
    // differ only in case; empty when the name has no other spelling on
    // disk and is to be queried as it is.
    std::string_view on_disk;
    // The name's own lower-case spelling may be on disk too: query that
    // first, since it wins.
    bool lower_first = false;
  };
  // For a lower-case name.
  Match resolve(std::string_view lower) const;

  // The most slots that one lookup of a kept name reads, for the tests.
  std::size_t longest_probe() const;

  // The index's hash of a name, folded, for the tests.
  std::uint32_t hash(std::string_view name) const;

 private:
  // Open addressing over the names themselves: a probe of a short name
  // touches one slot, and nothing else. Longer names live in names_.
  static constexpr std::size_t kInline = 24;
  struct Slot {
    std::uint32_t hash;    // of the folded name
    std::uint16_t length;  // 0: a free slot
    std::uint8_t exact;    // the folded spelling may be on disk too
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
  // Where a name that folds like name is kept, or the free slot where it
  // would go.
  std::size_t slot_of(std::string_view name, std::uint32_t hash) const;
  void grow();

  HashKey key_;
  std::string names_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  // Names without capitals, as hashes until seal(): 4 bytes each for a
  // moment rather than the names themselves or a second listing.
  std::vector<std::uint32_t> lower_hashes_;
};

}  // namespace areastamp

#endif
