// The case of the letters A to Z, the only letters whose case this program
// knows: every other byte, 0x80 and above included, is its own. Never the
// locale's rules, which differ from machine to machine.
#ifndef AREASTAMP_ASCII_H
#define AREASTAMP_ASCII_H

#include <cstddef>
#include <string>
#include <string_view>

namespace areastamp {

inline bool is_upper_ascii(char c) {
  return static_cast<unsigned char>(c - 'A') < 26;
}

// Lower-cases A to Z; every other byte stays.
inline char lower_ascii(char c) {
  return is_upper_ascii(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

// Upper-cases a to z; every other byte stays.
inline char upper_ascii(char c) {
  return static_cast<unsigned char>(c - 'a') < 26
             ? static_cast<char>(c - 'a' + 'A')
             : c;
}

// A UTF-16 unit as the functions above take it: itself below 0x80, else
// NUL, which has no case.
inline char ascii_unit(wchar_t c) {
  return c < 0x80 ? static_cast<char>(c) : '\0';
}

inline void lower_ascii(std::string& text) {
  for (char& c : text) c = lower_ascii(c);
}

// The same bytes but for the case of A to Z.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace areastamp

#endif
