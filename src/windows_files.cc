#include "windows_files.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "new_file.h"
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

class WindowsOutput : public Output {
 public:
  ~WindowsOutput() override {
    unmarked_new_file = {};
    sink_.reset();
    new_file_.reset();
    if (!new_path_.empty() && !marked_) DeleteFileW(new_path_.c_str());
  }

  bool open(const char* path, const WindowsInput& list);
  const OutputFacts& facts() const override { return facts_; }

  ByteSink* begin() override {
    if (new_file_) {
      sink_ = make_flushed_sink(new_file_.get());
      return sink_.get();
    }
    // Written in place: a disk file is cut first.
    if (disk_ && !set_length(out_.get(), 0)) return nullptr;
    sink_ = make_handle_sink(out_.release());
    return sink_.get();
  }

  bool commit() override;

 private:
  // 0, or the error that kept the new file from being made.
  DWORD make_new_file(const std::wstring& folder);
  void read_rights();
  void keep_rights();
  bool take_place();
  bool copy_into_place();
  void leave_to_handler() {
    unmarked_new_file = {new_file_.get(), new_path_.c_str()};
  }
  void probe(const WindowsInput& list, const std::wstring& folder);

  OutputFacts facts_;
  Handle out_;  // OUT, while it may be written in place
  bool disk_ = false;
  DWORD attributes_ = INVALID_FILE_ATTRIBUTES;  // OUT's, when it existed
  std::vector<char> rights_;  // OUT's security descriptor; empty: none kept
  std::wstring out_path_;     // where the new file goes
  FileIdentity identity_;     // OUT's, when it existed
  Handle new_file_;
  std::wstring new_path_;
  std::wstring new_name_;
  bool marked_ = false;     // the new file goes when its handle closes
  bool copy_only_ = false;  // OUT's rights would not go over: copied into it
  std::unique_ptr<ByteSink> sink_;
};

DWORD WindowsOutput::make_new_file(const std::wstring& folder) {
  static NewFileNames names(mix64(GetTickCount64()) ^
                            mix64(GetCurrentProcessId()));
  char name[kNewNameSize + 1];
  for (int attempt = 0; attempt < 100; ++attempt) {
    names.next(name);
    new_name_.assign(name, name + kNewNameSize);
    new_path_ = folder + L"\\" + new_name_;
    // Shared with no one: nobody else opens, renames or removes it while
    // it is written. Each right beyond writing and removing it is asked
    // for where the folder's permissions grant it: reading it back (for a
    // copy into OUT), setting its permissions, and its owner and group.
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
      return 0;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  const DWORD error = GetLastError();
  new_path_.clear();
  return error;
}

// OUT's security, read while OUT is open. A volume that keeps none (FAT,
// exFAT) has none to keep.
void WindowsOutput::read_rights() {
  DWORD size = 0;
  GetKernelObjectSecurity(out_.get(), kRights, nullptr, 0, &size);
  rights_.resize(size);
  if (size == 0 || !GetKernelObjectSecurity(out_.get(), kRights, rights_.data(),
                                            size, &size))
    rights_.clear();
}

// The new file gets OUT's permissions exactly as they are (inherited
// entries included, which a re-inheritance would give other owners), and
// OUT's owner and group as far as this account may give them. Where the
// permissions cannot be set, the new list is copied into OUT at the end,
// which keeps all of them.
void WindowsOutput::keep_rights() {
  if (rights_.empty()) return;
  for (const SECURITY_INFORMATION what :
       {kRights, kRights & ~OWNER_SECURITY_INFORMATION,
        SECURITY_INFORMATION{DACL_SECURITY_INFORMATION}})
    if (SetKernelObjectSecurity(new_file_.get(), what, rights_.data())) return;
  copy_only_ = true;
}

// The new file, complete and flushed, takes OUT's place while still open,
// so that it is never left without its mark for long.
bool WindowsOutput::take_place() {
  // OUT's attributes go over but for the archive bit, which the new list
  // sets as writing OUT would.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if (attributes_ != INVALID_FILE_ATTRIBUTES) {
    FILE_BASIC_INFO info{};
    info.FileAttributes = (attributes_ & kKept) | FILE_ATTRIBUTE_ARCHIVE;
    SetFileInformationByHandle(new_file_.get(), FileBasicInfo, &info,
                               sizeof info);
  }
  // A kill between the two calls is the one moment the new file could be
  // left behind. The rename allocates: the handler of failed allocations
  // is told of the unmarked file meanwhile.
  if (marked_ && !set_delete_on_close(new_file_.get(), false)) return false;
  leave_to_handler();
  if (rename_over(new_file_.get(), out_path_)) {
    unmarked_new_file = {};  // it is OUT now
    // Flushed once more so that its new name too is on the disk.
    FlushFileBuffers(new_file_.get());
    new_file_.reset();
    new_path_.clear();
    marked_ = false;
    return true;
  }
  if (marked_) marked_ = set_delete_on_close(new_file_.get(), true);
  if (marked_) unmarked_new_file = {};
  return false;
}

// A board that holds OUT open keeps it from being replaced; the new list is
// then copied into OUT. OUT first grows to the new length by the new list's
// own bytes past OUT's end, so the space is had (also where growing alone
// would reserve none, as on a sparse file) before a byte of OUT is
// overwritten; where it cannot grow, it is cut back to its own length, as
// it was. Then the rest is overwritten and OUT cut to the exact length.
bool WindowsOutput::copy_into_place() {
  const Handle out(
      CreateFileW(out_path_.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER old_size;
  LARGE_INTEGER new_size;
  // Only into the file that was OUT when the run began.
  if (!out || !may_be_same_file(identity_, identity_of(out.get())) ||
      !GetFileSizeEx(out.get(), &old_size) ||
      !GetFileSizeEx(new_file_.get(), &new_size))
    return false;
  const std::int64_t old_length = old_size.QuadPart;
  const std::int64_t new_length = new_size.QuadPart;
  if (new_length > old_length &&
      (!copy_range(new_file_.get(), out.get(), old_length, new_length) ||
       !FlushFileBuffers(out.get()))) {
    set_length(out.get(), old_length);
    return false;
  }
  const std::int64_t head = new_length < old_length ? new_length : old_length;
  return copy_range(new_file_.get(), out.get(), 0, head) &&
         (new_length >= old_length || set_length(out.get(), new_length)) &&
         FlushFileBuffers(out.get());
}

bool WindowsOutput::commit() {
  if (!new_file_) return true;  // written in place
  if (!copy_only_ && take_place()) return true;
  // The new file, still marked, goes when the output does.
  return attributes_ != INVALID_FILE_ATTRIBUTES && copy_into_place();
}

bool WindowsOutput::open(const char* path, const WindowsInput& list) {
  const std::wstring typed = wide_from_utf8(path);
  // Others may go on reading, writing or renaming OUT while it is looked
  // at; an OUT this user cannot write is refused as before.
  out_.reset(CreateFileW(path_to_open(typed).c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
  std::wstring real;
  if (out_) {
    facts_.exists = true;
    // Only a disk file can be the list or need replacing; NUL or the
    // console named twice harms nothing.
    disk_ = GetFileType(out_.get()) == FILE_TYPE_DISK;
    facts_.stream = !disk_;
    if (!disk_) return true;
    if (is_directory(out_.get())) return false;
    identity_ = identity_of(out_.get());
    facts_.same_file =
        list.disk() && may_be_same_file(list.identity(), identity_);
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
    const std::wstring full = full_path(typed);
    if (!full.empty()) real = long_path(full);
  }
  std::wstring folder;
  std::wstring name;
  if (!real.empty()) {
    split(real, &folder, &name);
    out_path_ = real;
    facts_.out_name = utf8_from_wide(name.c_str());
    facts_.list_name = utf8_from_wide(list.name().c_str());
    // Only a folder that takes no new file from this user leaves OUT to
    // be written in place; any other failure (a full disk, say) would cut
    // OUT before the run is known to succeed.
    const DWORD error =
        name.empty() ? ERROR_ACCESS_DENIED : make_new_file(folder);
    if (error != 0 && error != ERROR_ACCESS_DENIED &&
        error != ERROR_WRITE_PROTECT)
      return false;
  }
  if (new_file_) {
    keep_rights();
    out_.reset();
  } else if (!out_) {
    // A new OUT where no other new file can be made: made in place.
    out_.reset(CreateFileW(path_to_open(typed).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out_) return false;
    disk_ = GetFileType(out_.get()) == FILE_TYPE_DISK;
  }
  // OUT may be cut where it is written in place, now or at the end where
  // a board holds it open (see commit()).
  facts_.may_be_cut = disk_ && facts_.exists;
  if (!folder.empty()) probe(list, folder);
  return true;
}

// Whether OUT's folder is the list's: a new file of the run's own that the
// list's folder shows tells it whatever the volume gives of identity (a
// share mounted twice), and its name in the other case whether the folder
// finds names whatever their case.
void WindowsOutput::probe(const WindowsInput& list,
                          const std::wstring& folder) {
  if (list.folder().empty()) return;
  const bool same_by_name =
      CompareStringOrdinal(
          list.folder().data(), static_cast<int>(list.folder().size()),
          folder.data(), static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
  probe_folders(
      new_file_ ? &new_name_ : nullptr, list.name(), same_by_name,
      [&list](const std::wstring& name) {
        return exists(list.folder() + L"\\" + name);
      },
      &facts_);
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
  auto output = std::make_unique<WindowsOutput>();
  if (!output->open(path, list)) return nullptr;
  return output;
}

std::unique_ptr<Output> WindowsInput::open_output(const char* path) const {
  return open_windows_output(path, *this);
}

}  // namespace areastamp
