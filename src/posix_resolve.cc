// The run's names followed from descriptors on POSIX systems.
#include "posix_resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string_view>
#include <vector>

#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#endif

#include "posix_fs.h"
#include "posix_io.h"

namespace areastamp {

namespace {

// What the kernel's protections refuse in a sticky folder to an O_CREAT
// open or a link followed: an object owned by neither the one who opens
// it nor the folder's owner. Links and FIFOs count in world-writable
// folders, regular files in group-writable ones too.
bool protected_in_sticky(const struct stat& folder, const struct stat& st) {
  if ((folder.st_mode & S_ISVTX) == 0) return false;
  if (st.st_uid == ::geteuid() || st.st_uid == folder.st_uid) return false;
  if (S_ISLNK(st.st_mode) || S_ISFIFO(st.st_mode))
    return (folder.st_mode & S_IWOTH) != 0;
  if (S_ISREG(st.st_mode)) return (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
  return false;
}

// The target of the link name in folder, read from the link whose status
// st tells. Where O_PATH is had, the link is read through a descriptor of
// its own: the one whose owner was checked. False when it cannot be read.
bool read_link(int folder, const char* name, struct stat* st,
               std::string* target) {
  char buffer[PATH_MAX];
  ssize_t n = -1;
#if defined(O_PATH)
  const UniqueFd link(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link || ::fstat(link.get(), st) != 0 || !S_ISLNK(st->st_mode))
    return false;
  n = ::readlinkat(link.get(), "", buffer, sizeof buffer);
#else
  struct stat again;
  n = ::readlinkat(folder, name, buffer, sizeof buffer);
  if (::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_object(*st, again) || again.st_uid != st->st_uid)
    return false;
#endif
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return false;
  target->assign(buffer, static_cast<std::size_t>(n));
  return true;
}

bool names_a_folder(std::string_view name) {
  return name.empty() || name == "." || name == "..";
}

bool own(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// The parts of path pushed last first, so that the next is at the back. A
// path that ends in a slash asks for a folder: "." stands for it.
void push_parts(std::string_view path, std::vector<std::string>* parts) {
  const std::size_t before = parts->size();
  if (path.size() > 1 && path.back() == '/') parts->emplace_back(".");
  while (!path.empty()) {
    const std::size_t slash = path.rfind('/');
    const std::string_view part =
        slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!part.empty()) parts->emplace_back(part);
    path = path.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
  if (parts->size() == before) parts->emplace_back(".");
}

// A link followed for its owner: what it names, once the parts of its
// target above boundary are walked, must be hers.
struct Follow {
  std::size_t boundary;
  uid_t owner;
};

bool clear_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags != -1 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A file that runs with rights of its own: set-id bits, or the attributes
// that give a program capabilities or vouch for its bytes.
bool is_program(int fd, const struct stat& st) {
  if ((st.st_mode & (S_ISUID | S_ISGID)) != 0) return true;
#if defined(__linux__) && __has_include(<sys/xattr.h>)
  for (const char* name :
       {"security.capability", "security.ima", "security.evm"})
    if (::fgetxattr(fd, name, nullptr, 0) >= 0) return true;
#else
  (void)fd;
#endif
  return false;
}

// A FIFO of this user's that the open may wait on, opened by name where
// it cannot be reopened from a descriptor of its own.
UniqueFd open_waiting(const WalkEnd& end, int flags) {
#if defined(O_PATH) && defined(__linux__)
  // Checked through a descriptor that waits for nothing, then opened from
  // it: whoever may rename in the folder cannot put her FIFO in its place
  // between the check and the wait.
  const UniqueFd checked(retry([&] {
    return ::openat(end.folder.get(), end.name.c_str(),
                    O_PATH | O_NOFOLLOW | O_CLOEXEC);
  }));
  struct stat st;
  if (!checked || ::fstat(checked.get(), &st) != 0) return UniqueFd();
  if (!same_object(st, end.st)) {
    errno = EXDEV;
    return UniqueFd();
  }
  const std::string own = "/proc/self/fd/" + std::to_string(checked.get());
  UniqueFd fd(
      retry([&] { return ::open(own.c_str(), flags | O_NOCTTY | O_CLOEXEC); }));
  if (fd || errno != ENOENT) return fd;  // ENOENT: no /proc
#endif
  return UniqueFd(retry([&] {
    return ::openat(end.folder.get(), end.name.c_str(),
                    flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }));
}

// The entry of folder opened as the walk checked it, never through a
// link: without waiting (O_NONBLOCK, cleared once open), except for this
// user's own FIFO.
UniqueFd open_checked(const WalkEnd& end, int flags, bool may_wait) {
  UniqueFd fd = may_wait ? open_waiting(end, flags) : UniqueFd(retry([&] {
    return ::openat(end.folder.get(), end.name.c_str(),
                    flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  }));
  struct stat st;
  if (!fd) return fd;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!same_object(st, end.st)) {
    errno = EXDEV;
    return UniqueFd();
  }
  if (!may_wait && !clear_non_blocking(fd.get())) return UniqueFd();
  return fd;
}

// Whether a link of this status is one that walk_path follows as the
// kernel does (root's, or this user's own).
bool trusted_link(const struct stat& link) { return own(link); }

// Whether a file of status st, named in a folder of status folder, may
// have been given that name by a user other than root and this one, as a
// hard link to a file that is not hers: the folder lets others write, or
// it is another user's and the file is not hers. Its other names may be
// gone since.
bool named_by_others(const struct stat& folder, const struct stat& st) {
  // Where a group or anyone may write, any of them may have linked it.
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return !own(folder) && st.st_uid != folder.st_uid;
}

// Whether every user but root and this one who may write in folder may
// read the file anyway (as anyone, as the folder's group, as the folder's
// owner): a hard link of theirs then shows them nothing new. A file read
// through an ACL alone does not count.
bool readable_by_its_namers(const struct stat& folder, const struct stat& st) {
  if ((st.st_mode & S_IROTH) != 0) return true;
  if ((folder.st_mode & S_IWOTH) != 0) return false;
  if ((folder.st_mode & S_IWGRP) != 0 &&
      (st.st_gid != folder.st_gid || (st.st_mode & S_IRGRP) == 0))
    return false;
  return own(folder) ||
         (st.st_uid == folder.st_uid && (st.st_mode & S_IRUSR) != 0);
}

// The same, for a file that still has more than one name.
bool shared_with_others(const struct stat& folder, const struct stat& st) {
  return st.st_nlink > 1 && named_by_others(folder, st);
}

// Whether a FIFO, device or socket of status st, named in a folder of
// status folder, may be opened: root's or this user's, and not one that
// another user may have linked there (a device, or a FIFO with a second
// name, whose open would wait for no one).
bool own_special(const struct stat& folder, const struct stat& st) {
  if (!own(st)) return false;
  if (!named_by_others(folder, st)) return true;
  // No device is made where others write: one there is her hard link.
  return !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode) && st.st_nlink <= 1;
}

}  // namespace

int walk_path(int from, const char* path, WalkEnd* end) {
  if (*path == '\0') return ENOENT;
  std::vector<std::string> parts;
  push_parts(path, &parts);
  const auto start = [from](bool absolute) {
    return retry([&] {
      return absolute ? ::open("/", kFolderFlags)
                      : ::openat(from, ".", kFolderFlags);
    });
  };
  UniqueFd folder(start(*path == '/'));
  std::vector<Follow> follows;
  // Once another user's link is followed, every failure is a refusal:
  // what lies beyond it, there or not, is not hers to learn.
  const auto fail = [&follows](int error) {
    return follows.empty() ? error : EACCES;
  };
  int hops = 0;
  struct stat folder_st;
  for (;;) {
    if (!folder || ::fstat(folder.get(), &folder_st) != 0) return fail(errno);
    std::string name = std::move(parts.back());
    parts.pop_back();
    struct stat st;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (error != ENOENT || !parts.empty()) return fail(error);
      st = {};  // a new name, in a folder that must be the links' owners'
      st.st_uid = folder_st.st_uid;
    } else if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++hops > 40) return fail(ELOOP);
      if (!read_link(folder.get(), name.c_str(), &st, &target) ||
          protected_in_sticky(folder_st, st))
        return EACCES;
      // Root's link with a second name where others write may be her hard
      // link to it: whose it leads to cannot be told.
      if (own(st) && shared_with_others(folder_st, st)) return EACCES;
      if (!trusted_link(st)) follows.push_back({parts.size(), st.st_uid});
      push_parts(target, &parts);
      if (target.front() == '/') folder.reset(start(true));
      continue;
    }
    if (parts.empty()) {
      for (const Follow& f : follows)
        if (f.owner != st.st_uid) return EACCES;
      if (st.st_mode == 0) st.st_uid = 0;
      end->folder = std::move(folder);
      end->name = std::move(name);
      end->st = st;
      end->folder_st = folder_st;
      return 0;
    }
    UniqueFd next(retry([&] {
      return ::openat(folder.get(), name.c_str(), kFolderFlags | O_NOFOLLOW);
    }));
    struct stat next_st;
    if (!next || ::fstat(next.get(), &next_st) != 0) return fail(errno);
    if (!same_object(st, next_st)) return fail(EXDEV);
    folder = std::move(next);
    for (; !follows.empty() && follows.back().boundary == parts.size();
         follows.pop_back())
      if (follows.back().owner != next_st.st_uid) return EACCES;
  }
}

namespace {

// OUT opened from the end of its walk: nothing yet for a new OUT.
int open_out(const WalkEnd& end, OutTarget* out) {
  const struct stat& st = end.st;
  if (names_a_folder(end.name) || S_ISDIR(st.st_mode)) return EISDIR;
  if (st.st_mode == 0) return 0;
  // Another user's FIFO is never opened: its open would wait for her.
  if (protected_in_sticky(end.folder_st, st) ||
      (!S_ISREG(st.st_mode) && !own_special(end.folder_st, st)))
    return EACCES;
  if (S_ISREG(st.st_mode) && shared_with_others(end.folder_st, st))
    return EPERM;
  // This user's own FIFO opens when a reader comes, as for ">".
  out->file = open_checked(end, O_WRONLY, S_ISFIFO(st.st_mode));
  if (!out->file) return errno;
  out->st = st;
  // A file list is no program.
  return S_ISREG(st.st_mode) && is_program(out->file.get(), st) ? EPERM : 0;
}

}  // namespace

int resolve_output(const char* path, OutTarget* out) {
  WalkEnd end;
  int error = walk_path(AT_FDCWD, path, &end);
  if (error == 0) error = open_out(end, out);
  out->folder = std::move(end.folder);
  out->name = std::move(end.name);
  return error;
}

UniqueFd open_list(const WalkEnd& end) {
  const struct stat& st = end.st;
  errno = S_ISDIR(st.st_mode) ? EISDIR : st.st_mode == 0 ? ENOENT : EACCES;
  if (st.st_mode == 0 || S_ISDIR(st.st_mode)) return UniqueFd();
  // Another user's FIFO, device or socket; a hard link that another user
  // may have made to what she could not read, also once its other names
  // are gone (a file replaced by rename, as /etc/shadow is).
  if (S_ISREG(st.st_mode) ? named_by_others(end.folder_st, st) &&
                                !readable_by_its_namers(end.folder_st, st)
                          : !own_special(end.folder_st, st))
    return UniqueFd();
  // This user's own FIFO waits for its writer, as cat(1) would.
  return open_checked(end, O_RDONLY, S_ISFIFO(st.st_mode));
}

int own_descriptor(const char* path) {
  const std::string_view p(path);
  int fd = -1;
  if (p == "/dev/stdin") fd = 0;
  if (p == "/dev/stdout") fd = 1;
  if (p == "/dev/stderr") fd = 2;
  for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (p.size() <= prefix.size() || p.substr(0, prefix.size()) != prefix)
      continue;
    const std::string_view digits = p.substr(prefix.size());
    if (digits.size() > 9) return -1;
    fd = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      fd = fd * 10 + (c - '0');
    }
  }
  return fd >= 0 && ::fcntl(fd, F_GETFD) != -1 ? fd : -1;
}

}  // namespace areastamp
