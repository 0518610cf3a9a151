/*
 * Makes names for the run's new file by stepping a counter and scrambling it into letters and
 * digits.
 */
#include "new_file.h"

#include <cstring>

namespace areastamp {

std::uint64_t mix64(std::uint64_t x) {
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
  return x ^ (x >> 31);
}

void NewFileNames::next(char* name) {
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t x = mix64(state_ += 0x9e3779b97f4a7c15u);
  std::memcpy(name, kNewFilePrefix, sizeof kNewFilePrefix - 1);
  // Takes x's base-36 digits, lowest first: 38 gives c, then b.
  for (std::size_t i = sizeof kNewFilePrefix - 1; i < kNewNameSize;
       ++i, x /= 36)
    name[i] = kDigits[x % 36];
  name[kNewNameSize] = '\0';
}

}  // namespace areastamp
