#include "case_index.h"

#include <cstdint>
#include <cstring>

namespace areastamp {

namespace {

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool has_capital(std::string_view name) {
  for (char c : name)
    if (c >= 'A' && c <= 'Z') return true;
  return false;
}

// FNV-1a over the folded bytes.
std::uint32_t folded_hash(std::string_view name) {
  std::uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(fold(c));
    h *= 16777619u;
  }
  return h;
}

// name on disk against a lower-case name.
bool folds_to(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (fold(name[i]) != lower[i]) return false;
  return true;
}

}  // namespace

std::size_t CaseIndex::slot_of(std::string_view lower,
                               std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (s.length == 0 || (s.hash == hash && folds_to(name_of(s), lower)))
      return i;
  }
}

void CaseIndex::grow() {
  // Kept at most half full, so probes stay short and always end.
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.length == 0) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].length != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void CaseIndex::keep(Slot& slot, std::string_view name, std::uint32_t hash) {
  slot.hash = hash;
  slot.length = static_cast<std::uint16_t>(name.size());
  slot.exact = 0;
  if (name.size() <= kInline) {
    std::memcpy(slot.text, name.data(), name.size());
  } else {
    slot.offset = static_cast<std::uint32_t>(names_.size());
    names_.append(name);
  }
}

void CaseIndex::add(std::string_view name) {
  // Longer names are no names of a file system.
  if (name.size() > UINT16_MAX) return;
  if (!has_capital(name)) {
    lower_hashes_.push_back(folded_hash(name));
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) grow();
  std::string lower(name);
  for (char& c : lower) c = fold(c);
  const std::uint32_t hash = folded_hash(name);
  Slot& slot = slots_[slot_of(lower, hash)];
  // Another spelling of a name already kept: keep the first byte by byte.
  if (slot.length != 0 && !(name < name_of(slot))) return;
  if (slot.length == 0) ++used_;
  keep(slot, name, hash);
}

void CaseIndex::seal() {
  // A kept name whose hash a name without capitals shares may have its
  // lower-case twin on disk; a rare equal hash of another name costs that
  // name one more query, never a wrong answer.
  if (used_ > 0) {
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint32_t hash : lower_hashes_)
      for (std::size_t i = hash & mask; slots_[i].length != 0;
           i = (i + 1) & mask)
        if (slots_[i].hash == hash) slots_[i].exact = 1;
  }
  std::vector<std::uint32_t>().swap(lower_hashes_);
}

CaseIndex::Match CaseIndex::resolve(std::string_view lower) const {
  if (used_ == 0) return {};
  const Slot& slot = slots_[slot_of(lower, folded_hash(lower))];
  if (slot.length == 0) return {};
  return {name_of(slot), slot.exact != 0};
}

}  // namespace areastamp
