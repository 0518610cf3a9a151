// Unicode's simple case folding (CaseFolding.txt, statuses C and S) for
// the scripts that names on a board's disks are written in.
#include "case_fold.h"

#include <cstddef>

namespace areastamp {

namespace {

// Code points first to last fold by adding delta: every one of them, or
// every other one from first (the pairs of upper and lower case).
struct FoldRange {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  bool pairs;
};

constexpr FoldRange kFolds[] = {
    {0x0041, 0x005A, 32, false},    {0x00B5, 0x00B5, 775, false},
    {0x00C0, 0x00D6, 32, false},    {0x00D8, 0x00DE, 32, false},
    {0x0100, 0x012F, 1, true},      {0x0132, 0x0137, 1, true},
    {0x0139, 0x0148, 1, true},      {0x014A, 0x0177, 1, true},
    {0x0178, 0x0178, -121, false},  {0x0179, 0x017E, 1, true},
    {0x017F, 0x017F, -268, false},  {0x0345, 0x0345, 116, false},
    {0x0370, 0x0373, 1, true},      {0x0376, 0x0376, 1, false},
    {0x037F, 0x037F, 116, false},   {0x0386, 0x0386, 38, false},
    {0x0388, 0x038A, 37, false},    {0x038C, 0x038C, 64, false},
    {0x038E, 0x038F, 63, false},    {0x0391, 0x03A1, 32, false},
    {0x03A3, 0x03AB, 32, false},    {0x03C2, 0x03C2, 1, false},
    {0x03CF, 0x03CF, 8, false},     {0x03D0, 0x03D0, -30, false},
    {0x03D1, 0x03D1, -25, false},   {0x03D5, 0x03D5, -15, false},
    {0x03D6, 0x03D6, -22, false},   {0x03D8, 0x03EF, 1, true},
    {0x03F0, 0x03F0, -54, false},   {0x03F1, 0x03F1, -48, false},
    {0x03F4, 0x03F4, -60, false},   {0x03F5, 0x03F5, -64, false},
    {0x03F7, 0x03F7, 1, false},     {0x03F9, 0x03F9, -7, false},
    {0x03FA, 0x03FA, 1, false},     {0x03FD, 0x03FF, -130, false},
    {0x0400, 0x040F, 80, false},    {0x0410, 0x042F, 32, false},
    {0x0460, 0x0481, 1, true},      {0x048A, 0x04BF, 1, true},
    {0x04C0, 0x04C0, 15, false},    {0x04C1, 0x04CE, 1, true},
    {0x04D0, 0x052F, 1, true},      {0x1E00, 0x1E95, 1, true},
    {0x1E9E, 0x1E9E, -7615, false}, {0x1EA0, 0x1EFF, 1, true},
    {0x2126, 0x2126, -7517, false}, {0x212A, 0x212A, -8383, false},
    {0x212B, 0x212B, -8262, false}, {0xFF21, 0xFF3A, 32, false},
};

// A byte that is no part of UTF-8 stands for itself, apart from any code
// point.
constexpr std::uint32_t kStrayByte = 0x110000;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point at the start of s, and its length in bytes.
std::uint32_t decode(std::string_view s, std::size_t* length) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(s[i]);
  };
  const unsigned char lead = byte(0);
  *length = 1;
  if (lead < 0x80) return lead;
  std::size_t n = 0;
  std::uint32_t c = 0, least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    return kStrayByte + lead;
  }
  if (s.size() < n) return kStrayByte + lead;
  for (std::size_t i = 1; i < n; ++i) {
    if (!continuation(byte(i))) return kStrayByte + lead;
    c = c << 6 | (byte(i) & 0x3Fu);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return kStrayByte + lead;
  *length = n;
  return c;
}

}  // namespace

std::uint32_t fold_case(std::uint32_t c) {
  for (const FoldRange& r : kFolds) {
    if (c < r.first) break;
    if (c <= r.last && (!r.pairs || (c - r.first) % 2 == 0))
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(c) + r.delta);
  }
  return c;
}

bool same_folded(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    std::size_t na = 0, nb = 0;
    if (fold_case(decode(a, &na)) != fold_case(decode(b, &nb))) return false;
    a.remove_prefix(na);
    b.remove_prefix(nb);
  }
  return a.empty() && b.empty();
}

bool alike_but_non_ascii(std::string_view a, std::string_view b) {
  const auto next = [](std::string_view& s) -> int {
    const auto c = static_cast<unsigned char>(s.front());
    s.remove_prefix(1);
    if (c < 0x80) return static_cast<int>(fold_case(c));
    while (!s.empty() && static_cast<unsigned char>(s.front()) >= 0x80)
      s.remove_prefix(1);
    return 0x80;  // the whole run
  };
  while (!a.empty() && !b.empty())
    if (next(a) != next(b)) return false;
  return a.empty() && b.empty();
}

}  // namespace areastamp
