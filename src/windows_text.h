// Text on Windows: UTF-8 and UTF-16 for the command line and paths, the
// lookup's decoding of listed names (UTF-8, else the OEM code page), and
// the text of messages.
#ifndef AREASTAMP_WINDOWS_TEXT_H
#define AREASTAMP_WINDOWS_TEXT_H

#include <windows.h>

#include <string>
#include <string_view>

namespace areastamp {

// UTF-16 to UTF-8 and back, for the command line and the paths on it.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const char* text);

// A name that is valid UTF-8 is looked up as UTF-8, any other in the OEM
// code page, which DOS lists are written in. Each byte gives at most one
// UTF-16 unit, so out needs room for name.size() units. Returns the units
// written, 0 when the name cannot be converted.
int decode_name(std::string_view name, wchar_t* out);

// The text of a message, which is UTF-8 (what is not is read as
// decode_name() reads it).
void message_text(std::string_view message, std::wstring* text);

// A listed name as a warning shows it, in UTF-8: as the lookup decoded it,
// lower, the name with every A to Z lower-cased, when it is valid UTF-8;
// else in the code page cp, with A to Z lower-cased only in the bytes that
// are whole characters there, so that no trail byte of a double-byte
// character is changed, made in room. A name of more than kPieceSize
// bytes, which no list holds, is lower as it is.
std::string_view shown_name(std::string_view spelled, std::string_view lower,
                            UINT cp, std::string* room);

// The text in UTF-8, written into bytes.
void utf8_into(std::wstring_view text, std::string* bytes);

// The text as a file or a pipe gets it, written into bytes: UTF-8, each
// line ended with CR LF, as Windows' text streams end them.
void stream_bytes_into(std::wstring_view text, std::string* bytes);

}  // namespace areastamp

#endif
