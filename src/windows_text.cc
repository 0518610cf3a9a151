#include "windows_text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "ascii.h"
#include "windows_handles.h"

namespace areastamp {

namespace {

// Decodes bytes by the lookup's rule (see decode_name) onto the end of text.
void append_decoded(std::string_view bytes, std::wstring* text) {
  if (bytes.empty()) return;
  const std::size_t at = text->size();
  text->resize(at + bytes.size());
  const int n = decode_name(bytes, text->data() + at);
  text->resize(at + static_cast<std::size_t>(n));
}

}  // namespace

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

int decode_name(std::string_view name, wchar_t* out) {
  const int size = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    size, out, size);
  return n > 0 ? n
               : MultiByteToWideChar(CP_OEMCP, 0, name.data(), size, out, size);
}

void message_text(std::string_view message, std::string_view listed,
                  std::wstring* text) {
  text->clear();
  if (listed.empty()) {
    append_decoded(message, text);
    return;
  }
  const auto at = static_cast<std::size_t>(listed.data() - message.data());
  append_decoded(message.substr(0, at), text);
  append_decoded(listed, text);
  append_decoded(message.substr(at + listed.size()), text);
}

std::string_view lower_single_bytes(std::string_view spelled,
                                    std::string_view lower, UINT cp,
                                    char* room) {
  const int size = static_cast<int>(spelled.size());
  CPINFO info;
  // Valid UTF-8 (whose bytes of several-byte characters are all 0x80 and
  // above) and a code page of single bytes: every A to Z is a letter.
  if (size == 0 ||
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, spelled.data(), size,
                          nullptr, 0) > 0 ||
      !GetCPInfo(cp, &info) || info.MaxCharSize < 2)
    return lower;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    const char c = spelled[i];
    if (IsDBCSLeadByteEx(cp, static_cast<BYTE>(c)) && i + 1 < spelled.size()) {
      room[i] = c;
      room[i + 1] = spelled[i + 1];
      ++i;
    } else {
      room[i] = lower_ascii(c);
    }
  }
  return {room, spelled.size()};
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
  while (from > 0) {
    const char c = (*bytes)[--from];
    (*bytes)[--to] = c;
    if (c == '\n') (*bytes)[--to] = '\r';
  }
}

bool write_all(HANDLE stream, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(stream, bytes.data(), transfer_size(bytes.size()), &done,
                   nullptr) ||
        done == 0)
      return false;
    bytes.remove_prefix(done);
  }
  return true;
}

bool write_console(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    // No piece ends inside a surrogate pair.
    if (size < text.size() && text[size - 1] >= 0xD800 &&
        text[size - 1] < 0xDC00)
      --size;
    DWORD done = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(size), &done,
                       nullptr) ||
        done == 0)
      return false;
    text.remove_prefix(done);
  }
  return true;
}

bool write_text(HANDLE stream, std::wstring_view text, std::string* bytes,
                std::mutex& lock) {
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(stream, &mode)) {
    const std::lock_guard<std::mutex> held(lock);
    return write_console(stream, text);
  }
  stream_bytes_into(text, bytes);
  const std::lock_guard<std::mutex> held(lock);
  return write_all(stream, *bytes);
}

}  // namespace areastamp
