#include "windows_files.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "new_file.h"
#include "output.h"
#include "windows_handles.h"
#include "windows_paths.h"
#include "windows_text.h"

namespace areastamp {

namespace {

// The run's new file while it is not marked to go when its handle closes
// (path null otherwise), for the handler of failed allocations. Set and
// cleared by the driver's thread while no pool thread runs.
struct UnmarkedFile {
  HANDLE file = INVALID_HANDLE_VALUE;
  const wchar_t* path = nullptr;
} unmarked_new_file;

bool is_directory(HANDLE file) {
  FILE_BASIC_INFO info;
  return GetFileInformationByHandleEx(file, FileBasicInfo, &info,
                                      sizeof info) != 0 &&
         (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// OUT's owner, group and permissions, as its volume keeps them.
constexpr SECURITY_INFORMATION kRights = OWNER_SECURITY_INFORMATION |
                                         GROUP_SECURITY_INFORMATION |
                                         DACL_SECURITY_INFORMATION;

// OUT and the run's new file beside it, through handles.
class WindowsFiles : public OutputFiles {
 public:
  WindowsFiles(const WindowsInput& list, std::wstring typed)
      : list_(list), typed_(std::move(typed)) {}
  ~WindowsFiles() override {
    unmarked_new_file = {};
    sink_.reset();
    new_file_.reset();
    if (!new_path_.empty() && !marked_) DeleteFileW(new_path_.c_str());
  }

  // What open() found, for make_output(); false where OUT cannot be
  // written.
  bool open(OutKind* kind, OutputFacts* facts);

  Made make_named(const char* name) override;
  bool create_out() override {
    // Never over what appeared meanwhile.
    out_.reset(CreateFileW(path_to_open(typed_).c_str(),
                           GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    disk_ = out_ && GetFileType(out_.get()) == FILE_TYPE_DISK;
    return static_cast<bool>(out_);
  }
  void probe(const char* named, OutputFacts* facts) override;
  bool may_copy_into_out(bool /*unnamed*/) const override { return true; }

  ByteSink* fresh_sink() override {
    sink_ = make_flushed_sink(new_file_.get());
    return sink_.get();
  }
  ByteSink* out_sink(bool cut) override {
    // A disk file is cut first.
    if (cut && disk_ && !areastamp::set_length(out_.get(), 0)) return nullptr;
    sink_ = make_handle_sink(out_.release());
    return sink_.get();
  }

  bool carry_rights(bool unnamed) override;
  bool still_out() override;
  Made rename(bool replace) override;
  Made link_as_out() override { return Made::failed; }
  // Not reached: Windows renames only where no name is.
  void discard_out() override {}
  bool finish(Which file) override {
    if (file == Which::out) return out_.close();
    // Flushed once more so that its new name too is on the disk.
    FlushFileBuffers(new_file_.get());
    new_file_.reset();
    return true;
  }

  bool reopen_out() override;
  bool length(Which file, std::int64_t* length) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle(file), &size)) return false;
    *length = size.QuadPart;
    return true;
  }
  std::int64_t read_at(Which file, char* buffer, std::size_t size,
                       std::int64_t at) override {
    OVERLAPPED where = offset(at);
    DWORD got = 0;
    if (!ReadFile(handle(file), buffer, transfer_size(size), &got, &where))
      return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
  }
  bool write_at(Which file, const char* data, std::size_t size,
                std::int64_t at) override {
    while (size > 0) {
      OVERLAPPED where = offset(at);
      DWORD done = 0;
      if (!WriteFile(handle(file), data, transfer_size(size), &done, &where) ||
          done == 0)
        return false;
      data += done;
      size -= done;
      at += done;
    }
    return true;
  }
  bool set_length(Which file, std::int64_t length) override {
    return areastamp::set_length(handle(file), length);
  }
  bool sync(Which file) override { return FlushFileBuffers(handle(file)) != 0; }

 private:
  HANDLE handle(Which file) const {
    return file == Which::out ? out_.get() : new_file_.get();
  }
  static OVERLAPPED offset(std::int64_t at) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    return where;
  }
  void read_rights();
  void leave_to_handler() {
    unmarked_new_file = {new_file_.get(), new_path_.c_str()};
  }

  const WindowsInput& list_;
  std::wstring typed_;  // OUT as the command line gave it
  Handle out_;          // OUT, while it may be written in place
  bool disk_ = false;
  DWORD attributes_ = INVALID_FILE_ATTRIBUTES;  // OUT's, when it existed
  std::vector<char> rights_;  // OUT's security descriptor; empty: none kept
  std::wstring out_path_;     // where the new file goes
  std::wstring folder_;       // out_path_'s folder
  FileIdentity identity_;     // OUT's, when it existed
  Handle new_file_;
  std::wstring new_path_;
  std::wstring new_name_;
  bool marked_ = false;  // the new file goes when its handle closes
  std::unique_ptr<ByteSink> sink_;
};

Made WindowsFiles::make_named(const char* name) {
  if (out_path_.empty()) return Made::refused;
  new_name_.assign(name, name + kNewNameSize);
  new_path_ = folder_ + L"\\" + new_name_;
  // Shared with no one: nobody else opens, renames or removes it while it
  // is written. Each right beyond writing and removing it is asked for
  // where the folder's permissions grant it: reading it back (for a copy
  // into OUT), setting its permissions, and its owner and group.
  for (const DWORD extra :
       {DWORD{GENERIC_READ | WRITE_DAC | WRITE_OWNER},
        DWORD{GENERIC_READ | WRITE_DAC}, DWORD{WRITE_DAC}, DWORD{0}}) {
    new_file_.reset(CreateFileW(new_path_.c_str(),
                                GENERIC_WRITE | DELETE | extra, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (new_file_ || GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  if (new_file_) {
    marked_ = set_delete_on_close(new_file_.get(), true);
    if (!marked_) leave_to_handler();
    // No file held open can be replaced: OUT is opened again for a copy.
    out_.reset();
    return Made::done;
  }
  const DWORD error = GetLastError();
  new_path_.clear();
  // Only a folder that takes no new file from this user leaves OUT to be
  // written in place; any other failure (a full disk, say) would cut OUT
  // before the run is known to succeed.
  return error == ERROR_FILE_EXISTS ? Made::taken
         : error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT
             ? Made::refused
             : Made::failed;
}

// OUT's security, read while OUT is open. A volume that keeps none (FAT,
// exFAT) has none to keep.
void WindowsFiles::read_rights() {
  DWORD size = 0;
  GetKernelObjectSecurity(out_.get(), kRights, nullptr, 0, &size);
  rights_.resize(size);
  if (size == 0 || !GetKernelObjectSecurity(out_.get(), kRights, rights_.data(),
                                            size, &size))
    rights_.clear();
}

// The new file gets OUT's attributes but for the archive bit, which the
// new list sets as writing OUT would; OUT's permissions exactly as they
// are (inherited entries included, which a re-inheritance would give other
// owners), and OUT's owner and group as far as this account may give
// them.
bool WindowsFiles::carry_rights(bool /*unnamed*/) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};
  info.FileAttributes = (attributes_ & kKept) | FILE_ATTRIBUTE_ARCHIVE;
  SetFileInformationByHandle(new_file_.get(), FileBasicInfo, &info,
                             sizeof info);
  if (rights_.empty()) return true;
  for (const SECURITY_INFORMATION what :
       {kRights, kRights & ~OWNER_SECURITY_INFORMATION,
        SECURITY_INFORMATION{DACL_SECURITY_INFORMATION}})
    if (SetKernelObjectSecurity(new_file_.get(), what, rights_.data()))
      return true;
  return false;
}

// The new file, complete and flushed, takes OUT's place while still open,
// so that it is never left without its mark for long. Any failure to
// replace is taken for a board that holds OUT open.
Made WindowsFiles::rename(bool replace) {
  // A kill between the two calls is the one moment the new file could be
  // left behind. The rename allocates: the handler of failed allocations
  // is told of the unmarked file meanwhile.
  if (marked_ && !set_delete_on_close(new_file_.get(), false))
    return Made::failed;
  leave_to_handler();
  if (rename_over(new_file_.get(), out_path_, replace)) {
    unmarked_new_file = {};  // it is OUT now
    new_path_.clear();
    marked_ = false;
    return Made::done;
  }
  if (marked_) marked_ = set_delete_on_close(new_file_.get(), true);
  if (marked_) unmarked_new_file = {};
  return replace ? Made::taken : Made::failed;
}

// Asked for no access to its data, so that a board holding OUT open does
// not keep it from being looked at; where it cannot be opened for another
// reason, the rename or the copy finds out.
bool WindowsFiles::still_out() {
  const Handle out(CreateFileW(
      out_path_.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out)
    return GetLastError() != ERROR_FILE_NOT_FOUND &&
           GetLastError() != ERROR_PATH_NOT_FOUND;
  return may_be_same_file(identity_, identity_of(out.get()));
}

// Only into the file that was OUT when the run began.
bool WindowsFiles::reopen_out() {
  if (out_) return true;
  out_.reset(
      CreateFileW(out_path_.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return out_ && may_be_same_file(identity_, identity_of(out_.get()));
}

bool WindowsFiles::open(OutKind* kind, OutputFacts* facts) {
  // Others may go on reading, writing or renaming OUT while it is looked
  // at; an OUT this user cannot write is refused as before.
  out_.reset(CreateFileW(path_to_open(typed_).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  std::wstring real;
  *kind = OutKind::absent;
  if (out_) {
    facts->exists = true;
    // Only a disk file can be the list or need replacing; NUL or the
    // console named twice harms nothing.
    disk_ = GetFileType(out_.get()) == FILE_TYPE_DISK;
    facts->stream = !disk_;
    *kind = disk_ ? OutKind::regular : OutKind::stream;
    if (!disk_) return true;
    if (is_directory(out_.get())) return false;
    identity_ = identity_of(out_.get());
    facts->same_file =
        list_.disk() && may_be_same_file(list_.identity(), identity_);
    real = final_path_of(out_.get(), kDosPath);
    FILE_BASIC_INFO info;
    attributes_ = GetFileInformationByHandleEx(out_.get(), FileBasicInfo, &info,
                                               sizeof info)
                      ? info.FileAttributes
                      : FILE_ATTRIBUTE_NORMAL;
    read_rights();
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;  // read-only, a folder, a folder that does not exist
  } else {
    const std::wstring full = full_path(typed_);
    if (!full.empty()) real = long_path(full);
  }
  if (!real.empty()) {
    std::wstring name;
    split(real, &folder_, &name);
    // A name-less path (a drive's root) takes no new file beside it.
    if (!name.empty()) out_path_ = real;
    facts->out_name = utf8_from_wide(name.c_str());
    facts->list_name = utf8_from_wide(list_.name().c_str());
  }
  return true;
}

// Whether OUT's folder is the list's: a new file of the run's own that the
// list's folder shows tells it whatever the volume gives of identity (a
// share mounted twice), and its name in the other case whether the folder
// finds names whatever their case.
void WindowsFiles::probe(const char* named, OutputFacts* facts) {
  if (list_.folder().empty() || folder_.empty()) return;
  const bool same_by_name =
      CompareStringOrdinal(
          list_.folder().data(), static_cast<int>(list_.folder().size()),
          folder_.data(), static_cast<int>(folder_.size()), TRUE) == CSTR_EQUAL;
  const std::wstring* name = named != nullptr ? &new_name_ : nullptr;
  probe_folders(
      name, list_.name(), same_by_name,
      [this](const std::wstring& entry) {
        return exists(list_.folder() + L"\\" + entry);
      },
      facts);
}

}  // namespace

std::unique_ptr<WindowsInput> WindowsInput::open(const char* path) {
  // Others may go on reading, writing or renaming the list; an output that
  // is the list is found by its identity and name, not by a sharing error.
  Handle file(
      CreateFileW(path_to_open(wide_from_utf8(path)).c_str(), GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return nullptr;
  const bool disk = GetFileType(file.get()) == FILE_TYPE_DISK;
  // Windows opens no directory without FILE_FLAG_BACKUP_SEMANTICS; wine
  // does.
  if (disk && is_directory(file.get())) return nullptr;
  const HANDLE handle = file.get();
  std::unique_ptr<WindowsInput> input(
      new WindowsInput(make_handle_source(file.release())));
  if (disk) {
    input->disk_ = true;
    input->identity_ = identity_of(handle);
    split(final_path_of(handle, kDosPath), &input->folder_, &input->name_);
  }
  return input;
}

void remove_unmarked_new_file() noexcept {
  const UnmarkedFile& file = unmarked_new_file;
  if (file.path == nullptr) return;
  // Marked now, it goes as the process ends. Else it is removed by name,
  // which takes it closed: it is open to no one else.
  if (set_delete_on_close(file.file, true)) return;
  CloseHandle(file.file);
  DeleteFileW(file.path);
}

std::unique_ptr<Output> open_windows_output(const char* path,
                                            const WindowsInput& list) {
  auto files = std::make_unique<WindowsFiles>(list, wide_from_utf8(path));
  OutKind kind = OutKind::absent;
  OutputFacts facts;
  if (!files->open(&kind, &facts)) return nullptr;
  return make_output(std::move(files), kind, std::move(facts),
                     mix64(GetTickCount64()) ^ mix64(GetCurrentProcessId()));
}

std::unique_ptr<Output> WindowsInput::open_output(const char* path) const {
  return open_windows_output(path, *this);
}

}  // namespace areastamp
