#include "windows_directory.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>

#include "windows_paths.h"
#include "windows_text.h"
#include "windows_time.h"

namespace areastamp {

namespace {

// No path that the system takes is longer, "\\?\" prefix included.
constexpr std::size_t kLongestPath = 32767;

// Answers that say the name is no file for this user, not that the file
// system failed.
bool is_absence(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_ACCESS_DENIED ||
         error == ERROR_FILENAME_EXCED_RANGE;
}

class WindowsDirectory : public FileDirectory {
 public:
  explicit WindowsDirectory(std::wstring prefix) : prefix_(std::move(prefix)) {}

  // The file system finds the name whatever its case, so the list's own
  // spelling is queried, once.
  Found find(std::string_view /*lower*/, std::string_view spelled,
             FileStatus* status) override {
    if (prefix_.empty()) return Found::absent;
    const std::size_t room = prefix_.size() + spelled.size() + 1;
    if (room > kLongestPath + 1) return Found::absent;
    wchar_t on_stack[1024];
    std::wstring large;  // only for a directory path of several hundred units
    wchar_t* path = on_stack;
    if (room > std::size(on_stack)) {
      large.resize(room);
      path = large.data();
    }
    std::wmemcpy(path, prefix_.data(), prefix_.size());
    wchar_t* const name = path + prefix_.size();
    const int length = decode_name(spelled, name);
    if (length == 0 ||
        !is_plain_file_name({name, static_cast<std::size_t>(length)}))
      return Found::absent;
    name[length] = L'\0';

    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
      return is_absence(GetLastError()) ? Found::absent : Found::failed;
    status->size =
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? 0
            : static_cast<std::int64_t>(
                  std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow);
    status->mtime = seconds_from_file_time(data.ftLastWriteTime);
    return Found::yes;
  }

  // As find() decoded it: UTF-8, else the OEM code page.
  std::string_view shown_name(std::string_view lower, std::string_view spelled,
                              std::string* room) const override {
    return areastamp::shown_name(spelled, lower, GetOEMCP(), room);
  }

 private:
  // The directory's long path and a "\\"; empty: finds nothing.
  std::wstring prefix_;
};

}  // namespace

std::unique_ptr<FileDirectory> open_windows_directory(const char* path) {
  return std::make_unique<WindowsDirectory>(
      directory_prefix(wide_from_utf8(path)));
}

}  // namespace areastamp
