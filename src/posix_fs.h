// Small POSIX calls that several units share: a file's identity, a name's
// presence, a folder opened again by its descriptor, and a seed.
#ifndef AREASTAMP_POSIX_FS_H
#define AREASTAMP_POSIX_FS_H

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>

#include "new_file.h"

namespace areastamp {

inline bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether folder holds name, a link counted as itself.
inline bool exists_at(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The folder open again by itself, for reading (to flush it, or to ask for
// its flags): -1 where it may only be searched.
inline int reopen_folder(int folder) {
  return ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A seed that differs from run to run where the system gives no random
// bytes (a chroot without /dev): the clock and the process number.
inline std::uint64_t clock_and_process_seed() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return mix64(static_cast<std::uint64_t>(now.tv_sec) * 1000000007u +
               static_cast<std::uint64_t>(now.tv_nsec)) ^
         mix64(static_cast<std::uint64_t>(::getpid()));
}

}  // namespace areastamp

#endif
