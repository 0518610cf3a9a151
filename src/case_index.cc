#include "case_index.h"

#include <algorithm>

#include "listing.h"

namespace areastamp {

void CaseIndex::add(std::string_view name) {
  std::string folded(name);
  lower_ascii(folded);
  names_.emplace_back(std::move(folded), std::string(name));
}

void CaseIndex::seal() {
  std::sort(names_.begin(), names_.end());
  // Keep one name per folded key: the folded spelling itself when it is on
  // disk (an exact match wins), else the first in byte order.
  std::vector<std::pair<std::string, std::string>> kept;
  for (std::size_t i = 0; i < names_.size();) {
    std::size_t j = i;
    std::size_t pick = i;
    for (; j < names_.size() && names_[j].first == names_[i].first; ++j)
      if (names_[j].second == names_[j].first) pick = j;
    kept.push_back(std::move(names_[pick]));
    i = j;
  }
  names_ = std::move(kept);
}

const std::string* CaseIndex::resolve(std::string_view name) const {
  folded_.assign(name);
  lower_ascii(folded_);
  const auto it =
      std::lower_bound(names_.begin(), names_.end(), std::string_view(folded_),
                       [](const auto& entry, std::string_view key) {
                         return entry.first < key;
                       });
  if (it == names_.end() || it->first != folded_) return nullptr;
  return &it->second;
}

}  // namespace areastamp
