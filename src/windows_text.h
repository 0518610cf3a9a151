// Text on Windows: UTF-8 and UTF-16 for the command line and paths, the
// lookup's decoding of listed names (UTF-8, else the OEM code page), and
// messages written to a console or as UTF-8 to a file or pipe.
#ifndef AREASTAMP_WINDOWS_TEXT_H
#define AREASTAMP_WINDOWS_TEXT_H

#include <windows.h>

#include <mutex>
#include <string>
#include <string_view>

namespace areastamp {

// A UTF-16 unit as the functions of ascii.h take it: itself below 0x80,
// else NUL, which has no case.
inline char ascii_unit(wchar_t c) {
  return c < 0x80 ? static_cast<char>(c) : '\0';
}

// UTF-16 to UTF-8 and back, for the command line and the paths on it.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const char* text);

// A name that is valid UTF-8 is looked up as UTF-8, any other in the OEM
// code page, which DOS lists are written in. Each byte gives at most one
// UTF-16 unit, so out needs room for name.size() units. Returns the units
// written, 0 when the name cannot be converted.
int decode_name(std::string_view name, wchar_t* out);

// The text of a message as its reader should see it. Everything in a
// message is UTF-8 but listed, the part of it that holds the list's bytes
// (the name in a warning; empty in other messages), which is decoded as the
// lookup decoded it: UTF-8 when valid, else in the OEM code page.
void message_text(std::string_view message, std::string_view listed,
                  std::wstring* text);

// The name as a warning shows it: spelled with A to Z lower-cased in
// those bytes that are whole characters where the lookup decoded it (UTF-8
// when valid, else the code page cp), so that no trail byte of a
// double-byte character is changed; written into room where that differs
// from lower, the name with every A to Z lower-cased.
std::string_view lower_single_bytes(std::string_view spelled,
                                    std::string_view lower, UINT cp,
                                    char* room);

// The text in UTF-8, written into bytes.
void utf8_into(std::wstring_view text, std::string* bytes);

// The text as a file or a pipe gets it, written into bytes: UTF-8, each
// line ended with CR LF, as Windows' text streams end them.
void stream_bytes_into(std::wstring_view text, std::string* bytes);

// Write to stream with nothing allocated; false when not all could be
// written. A console takes text whatever its code page, in pieces that old
// consoles take.
bool write_all(HANDLE stream, std::string_view bytes);
bool write_console(HANDLE console, std::wstring_view text);

// Writes text to stream: as text to a console whatever its code page, as
// stream_bytes_into() makes it (through bytes, reused) to a file or a
// pipe. Only the writing is done under lock, so that nothing allocates
// while it is held. False when stream is none or not all could be written.
bool write_text(HANDLE stream, std::wstring_view text, std::string* bytes,
                std::mutex& lock);

}  // namespace areastamp

#endif
