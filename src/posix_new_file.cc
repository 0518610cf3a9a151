// The run's new file on POSIX systems.
#include "posix_new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "posix_cleanup.h"
#include "posix_io.h"

namespace areastamp {

namespace {
static_assert(kNewNameSize <= kPendingNameMax);
constexpr int kNewFileFlags = O_RDWR | O_CLOEXEC | O_NOCTTY;

// The seed of the names: the system's random bytes, or where it has none
// (a chroot without /dev) the clock and the process number.
std::uint64_t name_seed() {
  std::uint64_t seed = 0;
  if (system_random(&seed, sizeof seed)) return seed;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return mix64(static_cast<std::uint64_t>(now.tv_sec) * 1000000007u +
               static_cast<std::uint64_t>(now.tv_nsec)) ^
         mix64(static_cast<std::uint64_t>(::getpid()));
}
}  // namespace

void fresh_name(char* name) {
  static NewFileNames names(name_seed());
  names.next(name);
}

// A file with no name, which nothing but this process can open and which
// goes with it however it ends.
// Made as any new file is (0666 less the umask, or the folder's default
// ACL) where it will be a new OUT, and else 0600 until it has OUT's rights.
UniqueFd make_unnamed(int folder, mode_t mode) {
#if defined(O_TMPFILE)
  return UniqueFd(retry(
      [=] { return ::openat(folder, ".", O_TMPFILE | kNewFileFlags, mode); }));
#else
  (void)folder, (void)mode;
  errno = EOPNOTSUPP;
  return UniqueFd();
#endif
}

// A name no other file in the folder has yet, made with O_EXCL so that
// nothing already there (a link, say) is ever followed or overwritten.
UniqueFd make_named(int folder, char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fresh_name(name);
    UniqueFd fd(retry([=] {
      return ::openat(folder, name, O_CREAT | O_EXCL | kNewFileFlags, 0600);
    }));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Gives the unnamed file fd the name in folder; fails where it is taken.
bool link_unnamed(int fd, int folder, const char* name) {
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0)
    return true;
#if defined(AT_EMPTY_PATH)
  // Without /proc (a chroot), as a user who may (root).
  if (errno == ENOENT)
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0;
#endif
  return false;
}

// Renames from over to, or where to was not there, only while it is not.
bool rename_at(int folder, const char* from, const char* to, bool replace) {
#if defined(RENAME_NOREPLACE)
  if (!replace) {
    if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0)
      return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
#else
  // Elsewhere (macOS, the BSDs) the name is checked again just before, as
  // on a Linux file system that cannot refuse to replace.
  (void)replace;
#endif
  return ::renameat(folder, from, folder, to) == 0;
}

}  // namespace areastamp
