// OUT's name followed from descriptors on POSIX systems.
#include "posix_resolve.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string_view>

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

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

}  // namespace

void split_path(const std::string& path, std::string* folder,
                std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->assign(".");
    name->assign(path);
    return;
  }
  folder->assign(slash == 0 ? "/" : path.substr(0, slash));
  name->assign(path, slash + 1);
}

int follow_links(const char* path, bool as_writer, UniqueFd* folder,
                 std::string* name, struct stat* st) {
  std::string folder_path;
  split_path(path, &folder_path, name);
  if (names_a_folder(*name)) return EISDIR;
  // The folder's own path is the kernel's to walk, with its rules.
  folder->reset(
      retry([&] { return ::open(folder_path.c_str(), kFolderFlags); }));
  if (!*folder) return errno;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat folder_st;
    if (::fstat(folder->get(), &folder_st) != 0) return errno;
    if (::fstatat(folder->get(), name->c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) {
      st->st_mode = 0;
      return errno == ENOENT ? 0 : errno;
    }
    if (as_writer && protected_in_sticky(folder_st, *st)) return EACCES;
    if (!S_ISLNK(st->st_mode)) return 0;
    std::string target;
    if (!read_link(folder->get(), name->c_str(), st, &target) ||
        (as_writer && protected_in_sticky(folder_st, *st)))
      return EACCES;
    std::string where;
    split_path(target, &where, name);
    if (names_a_folder(*name)) return EISDIR;
    if (where != ".") {
      // A relative link leads on from the folder it is in.
      const int from = target.front() == '/' ? AT_FDCWD : folder->get();
      folder->reset(
          retry([&] { return ::openat(from, where.c_str(), kFolderFlags); }));
      if (!*folder) return errno;
    }
  }
  return ELOOP;
}

int resolve_output(const char* path, OutTarget* out) {
  struct stat st;
  const int error = follow_links(path, true, &out->folder, &out->name, &st);
  if (error != 0 || st.st_mode == 0) return error;  // a new OUT, or none
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Opened by the name checked, never through a link, and found to be the
  // object checked; a FIFO opens when a reader comes, as for ">".
  out->file.reset(retry([&] {
    return ::openat(out->folder.get(), out->name.c_str(),
                    O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }));
  if (!out->file) return errno;
  struct stat folder_st;
  if (::fstat(out->file.get(), &out->st) != 0 ||
      ::fstat(out->folder.get(), &folder_st) != 0)
    return errno;
  if (!same_object(st, out->st) || protected_in_sticky(folder_st, out->st))
    return EXDEV;
  return 0;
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
