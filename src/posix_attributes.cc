// OUT's attributes carried over on POSIX systems.
#include "posix_attributes.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#endif
#if __has_include(<linux/fs.h>)
#include <linux/fs.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "posix_fs.h"
#include "posix_io.h"

namespace areastamp {

namespace {

#if defined(XATTR_CREATE) && defined(__linux__)
// The names of fd's extended attributes, each ended by NUL; false when
// they cannot be read. A file system without them has none.
bool attribute_names(int fd, std::string* names) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      names->clear();
      return errno == ENOTSUP;
    }
    names->resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, names->data(), names->size());
    if (got >= 0) {
      names->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: asked again
  }
}

bool has_name(std::string_view names, std::string_view name) {
  while (!names.empty()) {
    const std::size_t end = names.find('\0');
    if (names.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    names.remove_prefix(end + 1);
  }
  return false;
}

// What no file list carries over: the attributes that give a program
// capabilities or vouch for its bytes, which the system keeps itself.
bool never_copied(std::string_view name) {
  return name == "security.capability" || name == "security.ima" ||
         name == "security.evm";
}

// Every attribute of from set on to, and those to has of its own (an ACL
// inherited from the folder's default one) taken away.
bool copy_extended(int from, int to) {
  std::string names, own, value;
  if (!attribute_names(from, &names) || !attribute_names(to, &own))
    return false;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    if (never_copied(name)) continue;
    ssize_t size = ::fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(from, name, value.data(), value.size());
    if (size < 0 || ::fsetxattr(to, name, value.data(),
                                static_cast<std::size_t>(size), 0) != 0)
      return false;
  }
  for (std::size_t at = 0; at < own.size();) {
    const char* name = own.c_str() + at;
    at += std::strlen(name) + 1;
    if (!never_copied(name) && !has_name(names, name) &&
        ::fremovexattr(to, name) != 0)
      return false;
  }
  return true;
}
#else
// No copy of these here (macOS and the BSDs have other calls, and ACLs
// apart): said so, and OUT is then written into, which keeps them.
bool copy_extended(int, int) { return false; }
#endif

#if defined(FS_IOC_GETFLAGS)
bool copy_flags(int from, int to) {
  int had = 0, has = 0;
  // A file system without flags (tmpfs for most, FUSE) has none to keep.
  if (::ioctl(from, FS_IOC_GETFLAGS, &had) != 0) return true;
  if (::ioctl(to, FS_IOC_GETFLAGS, &has) != 0) return false;
  const int mine = FS_FL_USER_MODIFIABLE;
  if ((had & mine) == (has & mine)) return true;
  int now = (has & ~mine) | (had & mine);
  return ::ioctl(to, FS_IOC_SETFLAGS, &now) == 0;
}
#elif defined(UF_NODUMP)
// The BSDs' and macOS's flags (chflags(1)), in the file's status.
bool copy_flags(int from, int to) {
  struct stat had, has;
  if (::fstat(from, &had) != 0 || ::fstat(to, &has) != 0) return false;
  return had.st_flags == has.st_flags || ::fchflags(to, had.st_flags) == 0;
}
#else
bool copy_flags(int, int) { return false; }
#endif

}  // namespace

bool copy_attributes(int from, const struct stat& st, int to, bool all) {
  // Each as far as allowed, in this order: a change of owner clears the
  // set-user-ID bits, and chmod after the ACL sets its mask from the group
  // bits, as OUT's are. A file list gets no set-id bit.
  const mode_t mode = st.st_mode & 01777;
  struct stat now;
  bool kept = ::fstat(to, &now) == 0;
  if (kept && (now.st_uid != st.st_uid || now.st_gid != st.st_gid))
    kept = ::fchown(to, st.st_uid, st.st_gid) == 0;
  if (all) {
    kept = copy_extended(from, to) && kept;
    kept = copy_flags(from, to) && kept;
  }
  if (::fstat(to, &now) != 0) return false;
  if ((now.st_mode & 07777) != mode) kept = ::fchmod(to, mode) == 0 && kept;
  return kept && ::fstat(to, &now) == 0 && now.st_uid == st.st_uid &&
         now.st_gid == st.st_gid && (now.st_mode & 07777) == mode;
}

bool folder_keeps_its_names(int folder) {
#if defined(FS_IOC_GETFLAGS)
  const UniqueFd fd(retry([folder] { return reopen_folder(folder); }));
  int flags = 0;
  return fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
         (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#else
  (void)folder;
  return false;
#endif
}

}  // namespace areastamp
