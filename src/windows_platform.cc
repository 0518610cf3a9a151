#include "windows_platform.h"

#include <process.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "system_thread.h"

namespace areastamp {

namespace {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
constexpr std::int64_t kEpochGap = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

// Large enough for any buffer of the text streams.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

DWORD transfer_size(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

class HandleSource : public ByteSource {
 public:
  explicit HandleSource(HANDLE handle) : handle_(handle) {}
  ~HandleSource() override { CloseHandle(handle_); }
  IoResult read(char* buffer, std::size_t size) override {
    DWORD done = 0;
    if (ReadFile(handle_, buffer, transfer_size(size), &done, nullptr))
      return {done};
    // The writing end of a pipe was closed: the list ends there.
    if (GetLastError() == ERROR_BROKEN_PIPE) return {0};
    return kIoFailed;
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
  IoResult write(const char* buffer, std::size_t size) override {
    DWORD done = 0;
    if (WriteFile(handle_, buffer, transfer_size(size), &done, nullptr))
      return {done};
    return kIoFailed;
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

class WindowsThread : public SystemThread {
 public:
  using SystemThread::SystemThread;
  ~WindowsThread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  bool start() {
    // The C runtime's own start, so that its per-thread state is set up;
    // the size is reserved, not committed.
    const std::uintptr_t handle = _beginthreadex(
        nullptr, static_cast<unsigned>(kThreadStackSize), &WindowsThread::main,
        run_argument(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // _beginthreadex gives the handle as an integer, 0 when it failed.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    handle_ = reinterpret_cast<HANDLE>(handle);
    return handle_ != nullptr;
  }

  void join() override { WaitForSingleObject(handle_, INFINITE); }

 private:
  static unsigned __stdcall main(void* argument) {
    run(argument);
    return 0;
  }

  HANDLE handle_ = nullptr;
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

// The path a handle's file has, links followed, in the form flags ask for;
// empty when the volume cannot say.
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

// Standard error is written under this lock, so that the message for want
// of memory, which any thread may write, never lands inside a warning. No
// one allocates while holding it.
std::mutex stderr_lock;
// The message for want of memory as handed over, and its text as
// write_text() would write it, once made (empty until then); under
// stderr_lock.
std::string_view out_of_memory_message;
std::wstring out_of_memory_text;
std::string out_of_memory_bytes;

// The run's new file where it could not be marked to go when its handle
// closes, or null. Set and cleared by the driver's thread while no pool
// thread runs.
const wchar_t* unmarked_new_file = nullptr;

// Ends the run for want of memory, with nothing more allocated: the
// message, the new file gone (closing the process's handles deletes a
// marked one), status 1. On whichever thread found memory short, a pool
// thread included: handing the failure to the driver's thread would need a
// way back that neither allocates nor waits, and a thread that cannot go
// on has none. ExitProcess ends every thread, the driver's writes with
// them. The lock is kept: a second thread short of memory says nothing
// more.
[[noreturn]] void end_out_of_memory() noexcept {
  stderr_lock.lock();
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    if (out_of_memory_text.empty())
      write_all(error, out_of_memory_message);  // its bytes as they are
    else if (GetConsoleMode(error, &mode))
      write_console(error, out_of_memory_text);
    else
      write_all(error, out_of_memory_bytes);
  }
  if (unmarked_new_file != nullptr) DeleteFileW(unmarked_new_file);
  ExitProcess(1);
}

// The bytes of text in UTF-8, written into bytes.
void utf8_into(const std::wstring& text, std::string* bytes) {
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
  identity.final_path =
      final_path_of(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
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

namespace {

// A file's path as the system takes it ("\\?\C:\...").
constexpr DWORD kDosPath = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;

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

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring swapped_case(std::wstring name) {
  for (wchar_t& c : name) {
    if (c >= L'a' && c <= L'z')
      c = static_cast<wchar_t>(c - L'a' + L'A');
    else if (c >= L'A' && c <= L'Z')
      c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return name;
}

// Marks the new file to go when its last handle closes, so that however
// the run ends before its file took OUT's place (Ctrl-C, a closed console,
// a killed process), nothing of it is left.
bool set_delete_on_close(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info,
                                    sizeof info) != 0;
}

class WindowsInput : public Input {
 public:
  explicit WindowsInput(HANDLE file) : source_(make_handle_source(file)) {}
  ByteSource& source() override { return *source_; }

  bool disk = false;
  FileIdentity identity;
  std::wstring folder;  // a disk file's, links followed
  std::wstring name;

 private:
  std::unique_ptr<ByteSource> source_;
};

// Flushes the new file but keeps it open: it is closed just before it
// takes OUT's place, or, with the run failed, to be deleted.
class NewFileSink : public ByteSink {
 public:
  NewFileSink(HANDLE file, std::unique_ptr<ByteSink> sink)
      : file_(file), sink_(std::move(sink)) {}
  IoResult write(const char* buffer, std::size_t size) override {
    return sink_->write(buffer, size);
  }
  bool close() override { return FlushFileBuffers(file_) != 0; }
  HANDLE file() const { return file_; }
  bool close_file() { return sink_->close(); }

 private:
  HANDLE file_;
  std::unique_ptr<ByteSink> sink_;
};

class WindowsOutput : public Output {
 public:
  ~WindowsOutput() override {
    sink_.reset();
    in_place_.reset();
    if (temp_ != INVALID_HANDLE_VALUE) CloseHandle(temp_);
    if (!temp_path_.empty() && !marked_) DeleteFileW(temp_path_.c_str());
    unmarked_new_file = nullptr;
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
  }

  bool open(const char* path, const WindowsInput& list);
  const OutputFacts& facts() const override { return facts_; }

  ByteSink* begin() override {
    if (temp_ != INVALID_HANDLE_VALUE) {
      sink_ = std::make_unique<NewFileSink>(temp_, make_handle_sink(temp_));
      temp_ = INVALID_HANDLE_VALUE;
      return sink_.get();
    }
    // Written in place: a disk file is cut first.
    if (disk_) {
      LARGE_INTEGER start{};
      if (!SetFilePointerEx(out_, start, nullptr, FILE_BEGIN) ||
          !SetEndOfFile(out_))
        return nullptr;
    }
    in_place_ = make_handle_sink(out_);
    out_ = INVALID_HANDLE_VALUE;
    return in_place_.get();
  }

  bool commit() override {
    if (!sink_) return true;
    const bool kept = set_delete_on_close(sink_->file(), false) || !marked_;
    marked_ = false;
    // From here a failure leaves no new file (the destructor removes it),
    // and nothing here allocates.
    if (!kept || !sink_->close_file()) return false;
    // OUT's attributes go over to the new file (its permissions are those
    // of the folder, as for any new file).
    if (existed_ && attributes_ != INVALID_FILE_ATTRIBUTES)
      SetFileAttributesW(temp_path_.c_str(), attributes_);
    bool moved =
        MoveFileExW(temp_path_.c_str(), out_path_.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    // A board that holds OUT open keeps it from being replaced; the whole
    // new list is then copied into it, as a run wrote before.
    if (!moved && existed_) moved = copy_into_place();
    if (moved) DeleteFileW(temp_path_.c_str());
    if (moved) temp_path_.clear();
    return moved;
  }

 private:
  // 0, or the error that kept the new file from being made.
  DWORD make_new_file(const std::wstring& folder);
  void probe(const WindowsInput& list, const std::wstring& folder);
  bool copy_into_place() const;

  OutputFacts facts_;
  HANDLE out_ = INVALID_HANDLE_VALUE;  // OUT, while it may be written in place
  bool disk_ = false;
  bool existed_ = false;
  DWORD attributes_ = INVALID_FILE_ATTRIBUTES;  // OUT's, when it existed
  std::wstring out_path_;                       // where the new file goes
  HANDLE temp_ = INVALID_HANDLE_VALUE;
  std::wstring temp_path_;
  std::wstring temp_name_;
  bool marked_ = false;  // the new file goes when its handle closes
  std::unique_ptr<NewFileSink> sink_;
  std::unique_ptr<ByteSink> in_place_;
};

DWORD WindowsOutput::make_new_file(const std::wstring& folder) {
  static std::uint64_t state = GetTickCount64() ^ GetCurrentProcessId();
  constexpr wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint64_t x = (state += 0x9e3779b97f4a7c15u);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    temp_name_ = L".areastamp-";
    for (int i = 0; i < 12; ++i, x /= 36) temp_name_.push_back(kDigits[x % 36]);
    temp_path_ = folder + L"\\" + temp_name_;
    temp_ = CreateFileW(temp_path_.c_str(), GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (temp_ != INVALID_HANDLE_VALUE) {
      marked_ = set_delete_on_close(temp_, true);
      if (!marked_) unmarked_new_file = temp_path_.c_str();
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temp_path_.clear();
  return GetLastError();
}

bool WindowsOutput::copy_into_place() const {
  const HANDLE from =
      CreateFileW(temp_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return false;
  const HANDLE to =
      CreateFileW(out_path_.c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool copied = to != INVALID_HANDLE_VALUE && SetEndOfFile(to);
  static char buffer[1 << 16];
  for (DWORD n = 0; copied;) {
    copied = ReadFile(from, buffer, sizeof buffer, &n, nullptr) != 0;
    if (!copied || n == 0) break;
    DWORD done = 0;
    copied = WriteFile(to, buffer, n, &done, nullptr) != 0 && done == n;
  }
  if (to != INVALID_HANDLE_VALUE)
    copied = FlushFileBuffers(to) != 0 && CloseHandle(to) != 0 && copied;
  CloseHandle(from);
  return copied;
}

bool WindowsOutput::open(const char* path, const WindowsInput& list) {
  const std::wstring typed = wide_from_utf8(path);
  // Others may go on reading, writing or renaming OUT while it is looked
  // at; an OUT this user cannot write is refused as before.
  out_ = CreateFileW(path_to_open(typed).c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring real;
  if (out_ != INVALID_HANDLE_VALUE) {
    existed_ = facts_.exists = true;
    // Only a disk file can be the list or need replacing; NUL or the
    // console named twice harms nothing.
    disk_ = GetFileType(out_) == FILE_TYPE_DISK;
    facts_.stream = !disk_;
    if (!disk_) return true;
    if (is_directory(out_)) return false;
    facts_.same_file =
        list.disk && may_be_same_file(list.identity, identity_of(out_));
    real = final_path_of(out_, kDosPath);
    FILE_BASIC_INFO info;
    if (GetFileInformationByHandleEx(out_, FileBasicInfo, &info, sizeof info))
      attributes_ = info.FileAttributes;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;  // read-only, a folder, a folder that does not exist
  } else {
    const std::wstring full = full_path(typed);
    if (!full.empty()) real = long_path(full);
  }
  std::wstring folder;
  std::wstring name;
  if (!real.empty()) {
    split(real, &folder, &name);
    out_path_ = real;
    facts_.out_name = utf8_from_wide(name.c_str());
    facts_.list_name = utf8_from_wide(list.name.c_str());
    // Only a folder that takes no new file from this user leaves OUT to
    // be written in place; any other failure (a full disk, say) would cut
    // OUT before the run is known to succeed.
    const DWORD error =
        name.empty() ? ERROR_ACCESS_DENIED : make_new_file(folder);
    if (error != 0 && error != ERROR_ACCESS_DENIED &&
        error != ERROR_WRITE_PROTECT)
      return false;
  }
  if (temp_ != INVALID_HANDLE_VALUE) {
    if (out_ != INVALID_HANDLE_VALUE) CloseHandle(out_);
    out_ = INVALID_HANDLE_VALUE;
  } else if (out_ == INVALID_HANDLE_VALUE) {
    // A new OUT where no other new file can be made: made in place.
    out_ = CreateFileW(path_to_open(typed).c_str(), GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out_ == INVALID_HANDLE_VALUE) return false;
    disk_ = GetFileType(out_) == FILE_TYPE_DISK;
  }
  if (!folder.empty()) probe(list, folder);
  return true;
}

// Whether OUT's folder is the list's: a new file of the run's own that the
// list's folder shows tells it whatever the volume gives of identity (a
// share mounted twice), and its name in the other case whether the folder
// finds names whatever their case.
void WindowsOutput::probe(const WindowsInput& list,
                          const std::wstring& folder) {
  if (list.folder.empty()) return;
  if (temp_ != INVALID_HANDLE_VALUE) {
    facts_.same_folder = exists(list.folder + L"\\" + temp_name_);
    facts_.folds_case = facts_.same_folder &&
                        exists(list.folder + L"\\" + swapped_case(temp_name_));
    return;
  }
  facts_.same_folder =
      CompareStringOrdinal(list.folder.data(),
                           static_cast<int>(list.folder.size()), folder.data(),
                           static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
  const std::wstring other = swapped_case(list.name);
  facts_.folds_case = facts_.same_folder && other != list.name &&
                      exists(list.folder + L"\\" + other);
}

}  // namespace

std::unique_ptr<Input> WindowsPlatform::open_input(const char* path) {
  // Others may go on reading, writing or renaming the list; an output that
  // is the list is found by its identity and name, not by a sharing error.
  const HANDLE file =
      CreateFileW(path_to_open(wide_from_utf8(path)).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  // Windows opens no directory without FILE_FLAG_BACKUP_SEMANTICS; wine
  // does.
  if (GetFileType(file) == FILE_TYPE_DISK && is_directory(file)) {
    CloseHandle(file);
    return nullptr;
  }
  auto input = std::make_unique<WindowsInput>(file);
  if (GetFileType(file) == FILE_TYPE_DISK) {
    input->disk = true;
    input->identity = identity_of(file);
    split(final_path_of(file, kDosPath), &input->folder, &input->name);
  }
  return input;
}

std::unique_ptr<Output> WindowsPlatform::open_output(const char* path,
                                                     const Input& list) {
  auto output = std::make_unique<WindowsOutput>();
  if (!output->open(path, static_cast<const WindowsInput&>(list)))
    return nullptr;
  return output;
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

WindowsPlatform::~WindowsPlatform() {
  if (handling_) std::set_new_handler(old_handler_);
}

void WindowsPlatform::on_out_of_memory(std::string_view message) {
  {
    const std::lock_guard<std::mutex> lock(stderr_lock);
    out_of_memory_message = message;
    out_of_memory_text.clear();
  }
  if (!handling_) {
    handling_ = true;
    old_handler_ = std::set_new_handler(end_out_of_memory);
  }
  // Made while there is memory; should that run out now, the message is
  // written as it was handed over.
  std::wstring text;
  std::string bytes;
  message_text(message, {}, &text);
  utf8_into(text, &bytes);
  const std::lock_guard<std::mutex> lock(stderr_lock);
  out_of_memory_text.swap(text);
  out_of_memory_bytes.swap(bytes);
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
    const std::lock_guard<std::mutex> lock(stderr_lock);
    write_console(error, text);
    return;
  }
  utf8_into(text, &bytes_);
  const std::lock_guard<std::mutex> lock(stderr_lock);
  write_all(error, bytes_);
}

std::unique_ptr<Thread> WindowsPlatform::start_thread(
    std::function<void()> body) {
  return start_system_thread<WindowsThread>(std::move(body));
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
