// The file directory on POSIX systems.
#include "posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "any_case.h"
#include "case_index.h"
#include "new_file.h"
#include "posix_fs.h"
#include "posix_io.h"
#include "posix_resolve.h"
#include "standard_error.h"

namespace areastamp {

namespace {

// The key of the run's case index. Where the system gives no random bytes
// (a chroot without /dev, an old kernel), the clocks, the process number
// and where the program was loaded still differ from run to run.
HashKey draw_hash_key() {
  HashKey key;
  if (system_random(&key, sizeof key)) return key;
  timespec steady{};
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  key.k0 = clock_and_process_seed();
  key.k1 = mix64(static_cast<std::uint64_t>(steady.tv_nsec) ^
                 reinterpret_cast<std::uintptr_t>(&key)) ^
           mix64(reinterpret_cast<std::uintptr_t>(&draw_hash_key));
  return key;
}

// Answers that say the name is no file for this user, not that the file
// system failed: the name is not there, a part of it is no folder, it is
// too long, a symbolic link loops, or the user may not look.
bool is_absence(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ||
         error == ELOOP || error == EACCES;
}

// What a failed call with this errno found out about the name.
Found failure(int error) {
  if (is_absence(error)) return Found::absent;
  return error == ENOMEM ? Found::out_of_memory : Found::failed;
}

// The status of one name, retried when a signal interrupts it. Names come
// from the first 512 characters of a line or from the directory, so a
// longer one is no name there. Another user's link shows only what is
// hers: anything else is as absent as where a dangling link leads. Only
// links pay for the walk.
Found stat_at(int dir, std::string_view name, FileStatus* status) {
  char path[kPieceSize + 1];
  if (name.size() >= sizeof path) return Found::absent;
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  struct stat st;
  if (retry([&] { return ::fstatat(dir, path, &st, AT_SYMLINK_NOFOLLOW); }) !=
      0)
    return failure(errno);
  if (S_ISLNK(st.st_mode)) {
    // Walked by the run's rules, not followed by the kernel: root's own
    // link may lead on to hers, which she may point anywhere.
    WalkEnd end;
    const int error = walk_path(dir, path, &end);
    // EXDEV: a part changed while it was walked, as an uploader may make
    // it; the name is then as absent as a dangling link.
    if (error != 0) return error == EXDEV ? Found::absent : failure(error);
    if (end.st.st_mode == 0) return Found::absent;
    st = end.st;
  }
  status->size =
      S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
  status->mtime = static_cast<std::int64_t>(st.st_mtime);
  return Found::yes;
}

// DIR through a descriptor opened once; none when DIR is not there, and
// then every name is absent.
class PosixDirectory : public AnyCaseDirectory {
 public:
  PosixDirectory(UniqueFd fd, HashKey key)
      : AnyCaseDirectory(key), fd_(std::move(fd)) {}

 private:
  Found query(std::string_view name, FileStatus* status) override {
    return !fd_ ? Found::absent : stat_at(fd_.get(), name, status);
  }

  Found list_names(CaseIndex& index) override {
    if (!fd_) return Found::absent;
    UniqueFd fd(retry([this] { return reopen_folder(fd_.get()); }));
    // EACCES: a folder of mode 711, which can be searched but not read.
    if (!fd) return errno == EACCES ? Found::absent : failure(errno);
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr)
      return errno == ENOMEM ? Found::out_of_memory : Found::failed;
    fd.release();  // the stream's now
    // Closed however the listing ends.
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr)
        return errno == 0        ? Found::yes
               : errno == ENOMEM ? Found::out_of_memory
                                 : Found::failed;
      index.add(entry->d_name);
    }
  }

  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<FileDirectory> open_posix_directory(const char* path) {
  // Walked as the run's other names are; another user's link that the
  // walk refuses leaves DIR unsearched (EACCES), whatever lies beyond it.
  WalkEnd end;
  int error = walk_path(AT_FDCWD, path, &end);
  UniqueFd fd;
  if (error == 0 && end.st.st_mode == 0) error = ENOENT;
  if (error == 0) {
    fd.reset(retry([&end] {
      return ::openat(end.folder.get(), end.name.c_str(),
                      kFolderFlags | O_NOFOLLOW);
    }));
    struct stat opened;
    if (!fd || ::fstat(fd.get(), &opened) != 0)
      error = errno;
    else if (!same_object(opened, end.st))
      error = EXDEV;
  }
  // A folder opened for searching without the right to search it (O_PATH
  // needs none) answers every name with EACCES: it is tried once here.
  struct stat st;
  if (error == 0 && ::fstatat(fd.get(), ".", &st, 0) != 0) error = errno;
  if (error == ENOMEM) end_out_of_memory();
  if (error == EACCES || error == EPERM || (error != 0 && !is_absence(error)))
    return nullptr;
  if (error != 0) fd.reset();
  return std::make_unique<PosixDirectory>(std::move(fd), draw_hash_key());
}

}  // namespace areastamp
