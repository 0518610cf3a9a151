// Names compared as a folder that finds them whatever their case compares
// them: Unicode's simple case folding of UTF-8, with no locale.
#ifndef AREASTAMP_CASE_FOLD_H
#define AREASTAMP_CASE_FOLD_H

#include <cstdint>
#include <string_view>

namespace areastamp {

// The simple case folding of one code point for ASCII, Latin-1, Latin
// Extended-A and Additional, Greek, Cyrillic, the letter-like symbols
// (Kelvin, Angstrom, Ohm) and the full-width Latin letters; any other is
// its own.
std::uint32_t fold_case(std::uint32_t c);

// Whether a and b are one name under that folding. Bytes that are no
// UTF-8 compare as themselves.
bool same_folded(std::string_view a, std::string_view b);

// Whether a and b differ at most in their non-ASCII letters: equal with A
// to Z folded and each run of non-ASCII bytes taken as one, whatever it
// holds. A folder may fold letters that the table above does not know.
bool alike_but_non_ascii(std::string_view a, std::string_view b);

}  // namespace areastamp

#endif
