#include "case_index.h"

#include <cstdint>
#include <cstring>

#include "ascii.h"

namespace areastamp {

namespace {

bool has_capital(std::string_view name) {
  for (char c : name)
    if (is_upper_ascii(c)) return true;
  return false;
}

// Lower-cases the bytes A to Z of eight at once, whatever their order in
// the word: a byte's top bit marks it as 'A' or more, as above 'Z', or as
// 0x80 or above (never folded).
std::uint64_t fold_word(std::uint64_t x) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  const std::uint64_t low = x & (0x7f * kOnes);
  const std::uint64_t from_a = low + (0x80 - 'A') * kOnes;
  const std::uint64_t past_z = low + (0x80 - 'Z' - 1) * kOnes;
  const std::uint64_t capital = from_a & ~past_z & ~x & (0x80 * kOnes);
  return x | capital >> 2;
}

std::uint64_t rotl(std::uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void take(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

// SipHash-1-3 of the folded bytes: keyed, so that names chosen to collide
// for one key do not for another, and fast on short names.
std::uint64_t sip_folded(HashKey key, std::string_view name) {
  SipState s{key.k0 ^ 0x736f6d6570736575u, key.k1 ^ 0x646f72616e646f6du,
             key.k0 ^ 0x6c7967656e657261u, key.k1 ^ 0x7465646279746573u};
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; p += 8, left -= 8) {
    std::uint64_t m;
    std::memcpy(&m, p, 8);
    s.take(fold_word(m));
  }
  std::uint64_t last = static_cast<std::uint64_t>(name.size()) << 56;
  for (std::size_t i = 0; i < left; ++i)
    last |= std::uint64_t{static_cast<unsigned char>(lower_ascii(p[i]))}
            << (8 * i);
  s.take(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace

std::uint32_t CaseIndex::hash(std::string_view name) const {
  return static_cast<std::uint32_t>(sip_folded(key_, name));
}

std::size_t CaseIndex::slot_of(std::string_view name,
                               std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.length == 0 ||
        (s.hash == hash && equal_ignoring_ascii_case(name_of(s), name)))
      return i;
  }
}

void CaseIndex::grow() {
  // Kept at most half full, so probes stay short and always end. The new
  // table is made before the old one is given up, so a failed allocation
  // leaves the index whole.
  std::vector<Slot> table(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
  const std::size_t mask = table.size() - 1;
  for (const Slot& s : slots_) {
    if (s.length == 0) continue;
    std::size_t i = s.hash & mask;
    while (table[i].length != 0) i = (i + 1) & mask;
    table[i] = s;
  }
  slots_.swap(table);
}

void CaseIndex::add(std::string_view name) {
  // Longer names are no names of a file system.
  if (name.size() > UINT16_MAX) return;
  const std::uint32_t h = hash(name);
  if (!has_capital(name)) {
    lower_hashes_.push_back(h);
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) grow();
  Slot& slot = slots_[slot_of(name, h)];
  // Another spelling of a name already kept: keep the first byte by byte.
  if (slot.length != 0 && !(name < name_of(slot))) return;
  // A long name goes into names_ before the slot names it: if that fails,
  // the slot is as it was.
  std::uint32_t offset = 0;
  if (name.size() > kInline) {
    offset = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
  }
  if (slot.length == 0) ++used_;
  slot.hash = h;
  slot.length = static_cast<std::uint16_t>(name.size());
  slot.exact = 0;
  if (name.size() <= kInline)
    std::memcpy(slot.text, name.data(), name.size());
  else
    slot.offset = offset;
}

void CaseIndex::seal() noexcept {
  // A kept name whose hash a name without capitals shares may have its
  // lower-case twin on disk; a rare equal hash of another name costs that
  // name one more query, never a wrong answer.
  if (used_ > 0) {
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t h : lower_hashes_)
      for (std::size_t i = h & mask; slots_[i].length != 0; i = (i + 1) & mask)
        if (slots_[i].hash == h) slots_[i].exact = 1;
  }
  std::vector<std::uint32_t>().swap(lower_hashes_);
}

CaseIndex::Match CaseIndex::resolve(std::string_view lower) const {
  if (used_ == 0) return {};
  const Slot& slot = slots_[slot_of(lower, hash(lower))];
  if (slot.length == 0) return {};
  return {name_of(slot), slot.exact != 0};
}

std::size_t CaseIndex::longest_probe() const {
  std::size_t longest = 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].length == 0) continue;
    const std::size_t reads = ((i - slots_[i].hash) & mask) + 1;
    if (reads > longest) longest = reads;
  }
  return longest;
}

}  // namespace areastamp
