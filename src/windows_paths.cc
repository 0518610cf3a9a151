#include "windows_paths.h"

#include "ascii.h"

namespace areastamp {

namespace {

bool starts_with(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// Paths that the system takes as they stand, without normalisation.
bool is_verbatim(std::wstring_view path) {
  return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\??\\");
}

// Compares the first letters of a name with an upper-case ASCII word.
bool starts_with_word(std::wstring_view name, const char* word) {
  for (std::size_t i = 0; word[i] != '\0'; ++i)
    if (i >= name.size() ||
        lower_ascii(ascii_unit(name[i])) != lower_ascii(word[i]))
      return false;
  return true;
}

// Windows takes the superscripts 1, 2 and 3 as port numbers too.
bool is_port_digit(wchar_t c) {
  return (c >= L'1' && c <= L'9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

}  // namespace

std::wstring full_path(const std::wstring& typed) {
  std::wstring full(MAX_PATH, L'\0');
  // Twice at most, unless the current folder changes in between.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFullPathNameW(
        typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);  // n counts the terminating NUL here
  }
  return {};
}

std::wstring long_path(std::wstring_view full) {
  if (is_verbatim(full) || starts_with(full, L"\\\\.\\"))
    return std::wstring(full);
  std::wstring path;
  if (starts_with(full, L"\\\\")) {
    path.assign(L"\\\\?\\UNC\\");
    path.append(full.substr(2));
    return path;
  }
  const bool drive = full.size() >= 3 &&
                     is_upper_ascii(upper_ascii(ascii_unit(full[0]))) &&
                     full[1] == L':' && full[2] == L'\\';
  if (drive) path.assign(L"\\\\?\\");
  path.append(full);
  return path;
}

std::wstring path_to_open(const std::wstring& typed) {
  if (is_verbatim(typed)) return typed;
  const std::wstring full = full_path(typed);
  // Within MAX_PATH, the typed path is what it always was (a console name
  // such as CONOUT$ included); only a longer one needs the prefix.
  if (full.size() < MAX_PATH) return typed;
  return long_path(full);
}

std::wstring directory_prefix(const std::wstring& typed) {
  if (typed.empty()) return {};
  std::wstring path = typed;
  // "C:" names the current folder of drive C, so nothing is put after it.
  const wchar_t last = path.back();
  if (last != L'\\' && last != L'/' && last != L':') path.push_back(L'\\');
  if (is_verbatim(path)) return path;
  // The full path of a name in the directory, less the name: what Windows
  // makes of each query path, since a plain name changes nothing before
  // it. The directory's own full path would differ for a device name
  // ("NUL" is "\\\\.\\NUL", "NUL\\x" a file in the folder "NUL").
  path.push_back(L'x');
  std::wstring full = full_path(path);
  if (full.size() < 2 || full.compare(full.size() - 2, 2, L"\\x") != 0)
    return {};
  full.pop_back();
  return long_path(full);
}

std::wstring native_path(std::wstring_view long_form) {
  // Both "\\?\" and "\\.\" lead to the system's "\??\", where drives,
  // shares and devices are.
  if (!is_verbatim(long_form) && !starts_with(long_form, L"\\\\.\\")) return {};
  std::wstring path(L"\\??\\");
  path.append(long_form.substr(4));
  return path;
}

bool is_plain_file_name(std::wstring_view name) {
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;
  for (const wchar_t c : name)
    if (c == L'\\' || c == L'/' || c == L':') return false;
  // A device name stays a device whatever extension follows it.
  const std::wstring_view base = name.substr(0, name.find(L'.'));
  if (base.size() == 3)
    return !starts_with_word(base, "CON") && !starts_with_word(base, "PRN") &&
           !starts_with_word(base, "AUX") && !starts_with_word(base, "NUL");
  if (base.size() == 4 && is_port_digit(base[3]))
    return !starts_with_word(base, "COM") && !starts_with_word(base, "LPT");
  return true;
}

std::wstring final_path_of(HANDLE file, DWORD flags) {
  std::wstring path(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), flags);
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(n);  // n counts the terminating NUL here
  }
  return {};
}

void split(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    folder->clear();
    *name = path;
    return;
  }
  *folder = path.substr(0, slash);
  *name = path.substr(slash + 1);
}

}  // namespace areastamp
