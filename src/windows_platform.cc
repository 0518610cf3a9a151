#include "windows_platform.h"

#include <process.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>

namespace areastamp {

namespace {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
constexpr std::int64_t kEpochGap = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Large enough for any buffer of the text streams, and small enough for
// the long they return.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

DWORD transfer_size(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

// The text streams tell a failure from an interrupted call by errno, so it
// must be set whatever it held before.
void set_errno(DWORD error) {
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL)
    errno = ENOSPC;
  else if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA)
    errno = EPIPE;
  else
    errno = EIO;
}

class HandleSource : public ByteSource {
 public:
  explicit HandleSource(HANDLE handle) : handle_(handle) {}
  ~HandleSource() override { CloseHandle(handle_); }
  long read(char* buffer, std::size_t size) override {
    DWORD done = 0;
    if (ReadFile(handle_, buffer, transfer_size(size), &done, nullptr))
      return static_cast<long>(done);
    const DWORD error = GetLastError();
    // The writing end of a pipe was closed: the list ends there.
    if (error == ERROR_BROKEN_PIPE) return 0;
    set_errno(error);
    return -1;
  }

 private:
  HANDLE handle_;
};

class HandleSink : public ByteSink {
 public:
  explicit HandleSink(HANDLE handle) : handle_(handle) {}
  ~HandleSink() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  long write(const char* buffer, std::size_t size) override {
    DWORD done = 0;
    if (WriteFile(handle_, buffer, transfer_size(size), &done, nullptr))
      return static_cast<long>(done);
    set_errno(GetLastError());
    return -1;
  }
  bool close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

std::int64_t seconds_from_file_time(const FILETIME& time) {
  const std::uint64_t ticks =
      std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  // Ticks count up from 1601, so this division rounds down before 1970 too.
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochGap;
}

// A name that is valid UTF-8 is looked up as UTF-8, any other in the OEM
// code page, which DOS lists are written in. Each byte gives at most one
// UTF-16 unit, so out needs room for name.size() units. Returns the units
// written, 0 when the name cannot be converted.
int decode_name(std::string_view name, wchar_t* out) {
  const int size = static_cast<int>(name.size());
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                    size, out, size);
  return n > 0 ? n
               : MultiByteToWideChar(CP_OEMCP, 0, name.data(), size, out, size);
}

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
      try {
        large.resize(room);
      } catch (const std::bad_alloc&) {
        return Found::out_of_memory;
      }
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

 private:
  // The directory's long path and a "\\"; empty: finds nothing.
  std::wstring prefix_;
};

// Compares the first letters of a name with an upper-case ASCII word.
bool starts_with_word(std::wstring_view name, const char* word) {
  for (std::size_t i = 0; word[i] != '\0'; ++i)
    if (i >= name.size() || (name[i] | 0x20) != (word[i] | 0x20)) return false;
  return true;
}

// Windows takes the superscripts 1, 2 and 3 as port numbers too.
bool is_port_digit(wchar_t c) {
  return (c >= L'1' && c <= L'9') || c == 0xB9 || c == 0xB2 || c == 0xB3;
}

// A pool thread on a small stack of its own. Its body must not throw.
class WindowsThread : public Thread {
 public:
  explicit WindowsThread(std::function<void()> body) : body_(std::move(body)) {}
  ~WindowsThread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  bool start() {
    // The C runtime's own start, so that its per-thread state is set up;
    // the size is reserved, not committed.
    const std::uintptr_t handle = _beginthreadex(
        nullptr, static_cast<unsigned>(kThreadStackSize), &WindowsThread::main,
        this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // _beginthreadex gives the handle as an integer, 0 when it failed.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    handle_ = reinterpret_cast<HANDLE>(handle);
    return handle_ != nullptr;
  }

  void join() override { WaitForSingleObject(handle_, INFINITE); }

 private:
  static unsigned __stdcall main(void* self) {
    static_cast<WindowsThread*>(self)->body_();
    return 0;
  }

  HANDLE handle_ = nullptr;
  std::function<void()> body_;
};

bool starts_with(std::wstring_view text, std::wstring_view start) {
  return text.substr(0, start.size()) == start;
}

// Paths that the system takes as they stand, without normalisation.
bool is_verbatim(std::wstring_view path) {
  return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\??\\");
}

// The full path of a typed one, as Windows itself would form it (the
// current folder, that of a drive for "C:", "." and "..", "/" as "\\",
// trailing dots and blanks dropped, device names); empty when it fails.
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

bool is_directory(HANDLE file) {
  FILE_BASIC_INFO info;
  return GetFileInformationByHandleEx(file, FileBasicInfo, &info,
                                      sizeof info) != 0 &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Decodes bytes by the lookup's rule (see decode_name) onto the end of text.
void append_decoded(std::string_view bytes, std::wstring* text) {
  if (bytes.empty()) return;
  const std::size_t at = text->size();
  text->resize(at + bytes.size());
  const int n = decode_name(bytes, text->data() + at);
  text->resize(at + static_cast<std::size_t>(n));
}

// What cannot be written is lost.
void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(handle, bytes.data(), transfer_size(bytes.size()), &done,
                   nullptr) ||
        done == 0)
      return;
    bytes.remove_prefix(done);
  }
}

// In pieces that old consoles take, none ending inside a surrogate pair.
// What cannot be written is lost.
void write_console(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    if (size < text.size() && text[size - 1] >= 0xD800 &&
        text[size - 1] < 0xDC00)
      --size;
    DWORD done = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(size), &done,
                       nullptr) ||
        done == 0)
      return;
    text.remove_prefix(done);
  }
}

}  // namespace

std::wstring long_path(std::wstring_view full) {
  if (is_verbatim(full) || starts_with(full, L"\\\\.\\"))
    return std::wstring(full);
  std::wstring path;
  if (starts_with(full, L"\\\\")) {
    path.assign(L"\\\\?\\UNC\\");
    path.append(full.substr(2));
    return path;
  }
  const bool drive = full.size() >= 3 && (full[0] | 0x20) >= L'a' &&
                     (full[0] | 0x20) <= L'z' && full[1] == L':' &&
                     full[2] == L'\\';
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

FileIdentity identity_of(HANDLE file) {
  FileIdentity identity;
  // A zero ID or index is no file's on NTFS: a volume that gives it gives
  // nothing that tells files apart.
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id)) {
    std::memcpy(identity.file_id.data(), id.FileId.Identifier,
                identity.file_id.size());
    identity.file_volume = id.VolumeSerialNumber;
    identity.has_file_id = identity.file_id != decltype(identity.file_id){};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    identity.volume = info.dwVolumeSerialNumber;
    identity.index =
        std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    identity.has_index = identity.index != 0;
  }
  std::wstring& path = identity.final_path;
  path.resize(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD n = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
    if (n == 0) break;
    if (n < path.size()) {
      path.resize(n);
      return identity;
    }
    path.resize(n);  // n counts the terminating NUL here
  }
  path.clear();
  return identity;
}

bool may_be_same_file(const FileIdentity& a, const FileIdentity& b) {
  if (a.has_file_id && b.has_file_id)
    return a.file_volume == b.file_volume && a.file_id == b.file_id;
  if (a.has_index && b.has_index)
    return a.volume == b.volume && a.index == b.index;
  if (!a.final_path.empty() && !b.final_path.empty())
    return CompareStringOrdinal(
               a.final_path.data(), static_cast<int>(a.final_path.size()),
               b.final_path.data(), static_cast<int>(b.final_path.size()),
               TRUE) == CSTR_EQUAL;
  return true;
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
      room[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return {room, spelled.size()};
}

std::unique_ptr<ByteSource> make_handle_source(HANDLE handle) {
  return std::make_unique<HandleSource>(handle);
}

std::unique_ptr<ByteSink> make_handle_sink(HANDLE handle) {
  return std::make_unique<HandleSink>(handle);
}

const WindowsLocalTime::YearRules& WindowsLocalTime::rules_for(int year) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [entry, added] = years_.try_emplace(year);
  if (added)
    entry->second.known =
        GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr,
                                      &entry->second.zone) != 0;
  return entry->second;
}

bool WindowsLocalTime::date(std::int64_t seconds, CalendarDate* date) const {
  // FILETIME starts in 1601; FileTimeToSystemTime takes it up to 30827.
  if (seconds < -kEpochGap || seconds > INT64_MAX / kTicksPerSecond - kEpochGap)
    return false;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds + kEpochGap) * kTicksPerSecond;
  const FILETIME time{static_cast<DWORD>(ticks),
                      static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&time, &utc)) return false;
  // Summer time as the zone had it in that year, as Explorer shows it;
  // the C runtime's localtime refuses times before 1970.
  const YearRules& rules = rules_for(utc.wYear);
  if (!rules.known ||
      !SystemTimeToTzSpecificLocalTime(&rules.zone, &utc, &local))
    return false;
  *date = {local.wYear, local.wMonth, local.wDay};
  return true;
}

std::unique_ptr<ByteSource> WindowsPlatform::open_input(const char* path) {
  // Others may go on reading, writing or renaming the list; an output that
  // is the list is found by its identity below, not by a sharing error.
  const HANDLE file =
      CreateFileW(path_to_open(wide_from_utf8(path)).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  have_input_ = false;
  if (GetFileType(file) == FILE_TYPE_DISK) {
    // Windows opens no directory without FILE_FLAG_BACKUP_SEMANTICS; wine
    // does. A volume that cannot say keeps the list.
    if (is_directory(file)) {
      CloseHandle(file);
      return nullptr;
    }
    have_input_ = true;
    input_ = identity_of(file);
  }
  return make_handle_source(file);
}

std::unique_ptr<ByteSink> WindowsPlatform::create_output(const char* path) {
  // Opened without truncation: the list being read must be recognised
  // before anything of it is lost.
  const HANDLE file =
      CreateFileW(path_to_open(wide_from_utf8(path)).c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // A file made just now is not the list, which was open before it.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // Only a disk file can be the list or need cutting; NUL or the console
  // named twice harms nothing.
  if (GetFileType(file) == FILE_TYPE_DISK) {
    const bool refused = (have_input_ && existed &&
                          may_be_same_file(input_, identity_of(file))) ||
                         !SetEndOfFile(file);
    if (refused) {
      CloseHandle(file);
      return nullptr;
    }
  }
  return make_handle_sink(file);
}

std::unique_ptr<FileDirectory> WindowsPlatform::open_directory(
    const char* path) {
  return std::make_unique<WindowsDirectory>(
      directory_prefix(wide_from_utf8(path)));
}

std::string_view WindowsPlatform::warning_name(std::string_view spelled,
                                               std::string_view lower,
                                               char* room) const {
  return lower_single_bytes(spelled, lower, GetOEMCP(), room);
}

void WindowsPlatform::report(std::string_view message) {
  message_text(message, {}, &text_);
  write_text(text_);
}

void WindowsPlatform::report_warning(std::string_view message,
                                     std::string_view listed) {
  message_text(message, listed, &text_);
  write_text(text_);
}

void WindowsPlatform::write_text(const std::wstring& text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  // A console shows text whatever its code page. A file or a pipe gets
  // UTF-8 throughout, through WriteFile rather than the C runtime's text
  // mode, so a line end stays one LF. Nowhere left to tell (a closed pipe,
  // say): the message is lost.
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    write_console(error, text);
    return;
  }
  // Each UTF-16 unit gives at most three bytes, a pair of them four.
  bytes_.resize(text.size() * 3);
  const int n = text.empty()
                    ? 0
                    : WideCharToMultiByte(
                          CP_UTF8, 0, text.data(),
                          static_cast<int>(text.size()), bytes_.data(),
                          static_cast<int>(bytes_.size()), nullptr, nullptr);
  write_all(error, {bytes_.data(), static_cast<std::size_t>(n)});
}

std::unique_ptr<Thread> WindowsPlatform::start_thread(
    std::function<void()> body) {
  std::unique_ptr<WindowsThread> thread;
  try {
    thread = std::make_unique<WindowsThread>(std::move(body));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return thread->start() ? std::move(thread) : nullptr;
}

unsigned WindowsPlatform::processors() const {
  // The processors this process may run on, as its affinity mask says.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++n;
  return n > 0 ? n : 1;
}

}  // namespace areastamp
