// The run's new file on POSIX systems.
#include "posix_new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "posix_cleanup.h"
#include "posix_fs.h"
#include "posix_io.h"

namespace areastamp {

namespace {
static_assert(kNewNameSize <= kPendingNameMax);
constexpr int kNewFileFlags = O_RDWR | O_CLOEXEC | O_NOCTTY;
}  // namespace

std::uint64_t new_name_seed() {
  std::uint64_t seed = 0;
  return system_random(&seed, sizeof seed) ? seed : clock_and_process_seed();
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

// With O_EXCL, so that nothing already there (a link, say) is ever followed
// or overwritten.
UniqueFd make_named(int folder, const char* name) {
  return UniqueFd(retry([=] {
    return ::openat(folder, name, O_CREAT | O_EXCL | kNewFileFlags, 0600);
  }));
}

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

int rename_at(int folder, const char* from, const char* to, bool replace) {
  if (replace) return ::renameat(folder, from, folder, to) == 0 ? 0 : errno;
#if defined(RENAME_NOREPLACE)
  if (::renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // Elsewhere (macOS, the BSDs, FUSE mounts) a link, which never replaces,
  // and the old name taken away. A mount may fail a link with any error
  // (rclone: EIO); the caller then claims the name by other means.
  if (::linkat(folder, from, folder, to, 0) != 0)
    return errno == EEXIST ? EEXIST : ENOTSUP;
  (void)::unlinkat(folder, from, 0);
  return 0;
}

}  // namespace areastamp
