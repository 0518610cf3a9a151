#include "case_index.h"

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

const std::uint32_t* CaseIndex::slot_of(std::string_view lower,
                                        std::uint32_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint32_t s = slots_[i];
    if (s == 0) return &slots_[i];
    const Entry& e = entries_[s - 1];
    if (e.hash == hash && folds_to(name_of(e), lower)) return &slots_[i];
  }
}

std::uint32_t* CaseIndex::slot_of(std::string_view lower, std::uint32_t hash) {
  return const_cast<std::uint32_t*>(
      static_cast<const CaseIndex*>(this)->slot_of(lower, hash));
}

void CaseIndex::grow() {
  // Kept at most half full, so probes stay short and always end.
  std::vector<std::uint32_t> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t s : old) {
    if (s == 0) continue;
    std::size_t i = entries_[s - 1].hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void CaseIndex::add(std::string_view name) {
  if (!has_capital(name)) return;
  if ((entries_.size() + 1) * 2 > slots_.size()) grow();
  std::string lower(name);
  for (char& c : lower) c = fold(c);
  const std::uint32_t hash = folded_hash(name);
  std::uint32_t* slot = slot_of(lower, hash);
  if (*slot != 0) {
    // Another spelling of the same name: keep the first byte by byte.
    Entry& kept = entries_[*slot - 1];
    if (name < name_of(kept)) {
      kept.offset = static_cast<std::uint32_t>(names_.size());
      names_.append(name);
    }
    return;
  }
  entries_.push_back({static_cast<std::uint32_t>(names_.size()),
                      static_cast<std::uint32_t>(name.size()), hash, false});
  names_.append(name);
  *slot = static_cast<std::uint32_t>(entries_.size());
}

void CaseIndex::add_exact(std::string_view name) {
  if (entries_.empty() || has_capital(name)) return;
  const std::uint32_t s = *slot_of(name, folded_hash(name));
  if (s != 0) entries_[s - 1].exact = true;
}

std::string_view CaseIndex::resolve(std::string_view lower) const {
  if (entries_.empty()) return {};
  const std::uint32_t s = *slot_of(lower, folded_hash(lower));
  if (s == 0 || entries_[s - 1].exact) return {};
  return name_of(entries_[s - 1]);
}

}  // namespace areastamp
