/*
 * Converts text between UTF-16, UTF-8 and the OEM code page, and builds the bytes a warning or
 * message is written as. Incoming bytes are tried as strict UTF-8 first and read in a code page
 * only when that fails. Messages pass through message_text() to UTF-16, then through
 * stream_bytes_into(), which calls utf8_into() and widens the line ends. No state is kept between
 * calls; results go into the caller's buffers.
 */
#include "windows_text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "ascii.h"
#include "text_stream.h"

namespace areastamp {

std::string utf8_from_wide(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0,
                                       nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr,
                      nullptr);
  return out;
}

std::wstring wide_from_utf8(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  const int size = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, length, out.data(), size);
  return out;
}

// The strict flag makes one malformed byte fail the whole name, so the second call decodes it all
// again from the start of out; the two readings never mix. An empty name gives 0.
int decode_name(std::string_view name, wchar_t* out) {
  const int size = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    size, out, size);
  return n > 0 ? n
               : MultiByteToWideChar(CP_OEMCP, 0, name.data(), size, out, size);
}

void message_text(std::string_view message, std::wstring* text) {
  text->resize(message.size());
  const int n = message.empty() ? 0 : decode_name(message, text->data());
  text->resize(static_cast<std::size_t>(n));
}

// The view returned points into lower or into *room, so it holds only while that one is unchanged.
std::string_view shown_name(std::string_view spelled, std::string_view lower,
                            UINT cp, std::string* room) {
  const int size = static_cast<int>(spelled.size());
  if (size == 0 || spelled.size() > kPieceSize ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, spelled.data(), size,
                          nullptr, 0) > 0)
    return lower;
  char bytes[kPieceSize];
  CPINFO info;
  const bool double_bytes = GetCPInfo(cp, &info) && info.MaxCharSize >= 2;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const char c = spelled[i];
    // In code page 932 the bytes 0x83 0x41 are one character; lower-casing the 0x41 would make it
    // another. A lead byte that ends the name has no trail byte and is copied alone.
    if (double_bytes && IsDBCSLeadByteEx(cp, static_cast<BYTE>(c)) &&
        i + 1 < spelled.size()) {
      bytes[i] = c;
      bytes[i + 1] = spelled[i + 1];
      ++i;
    } else {
      bytes[i] = lower_ascii(c);
    }
  }
  // Each byte gives at most one UTF-16 unit.
  wchar_t wide[kPieceSize];
  const int n = MultiByteToWideChar(cp, 0, bytes, size, wide, size);
  utf8_into({wide, static_cast<std::size_t>(n > 0 ? n : 0)}, room);
  return *room;
}

void utf8_into(std::wstring_view text, std::string* bytes) {
  // Each UTF-16 unit gives at most three bytes, a pair of them four.
  bytes->resize(text.size() * 3);
  const int n = text.empty()
                    ? 0
                    : WideCharToMultiByte(
                          CP_UTF8, 0, text.data(),
                          static_cast<int>(text.size()), bytes->data(),
                          static_cast<int>(bytes->size()), nullptr, nullptr);
  bytes->resize(static_cast<std::size_t>(n));
}

void stream_bytes_into(std::wstring_view text, std::string* bytes) {
  utf8_into(text, bytes);
  const auto ends =
      static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
  if (ends == 0) return;
  // Moved back from the end, a CR put before each LF on the way.
  std::size_t from = bytes->size();
  std::size_t to = from + ends;
  bytes->resize(to);
  // to stays ahead of from by the number of LFs still to move, so no unread byte is overwritten.
  // "a\nb\n" grows from 4 bytes to 6, and both indexes reach 0 together.
  while (from > 0) {
    const char c = (*bytes)[--from];
    (*bytes)[--to] = c;
    if (c == '\n') (*bytes)[--to] = '\r';
  }
}

}  // namespace areastamp
