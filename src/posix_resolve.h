// The names a run opens (LIST, DIR, OUT) followed as the kernel would
// follow them, but from descriptors only, one part at a time, so that the
// rules below hold for every folder on the way and for the last part:
//  - a symbolic link owned by neither root nor this user leads only to what
//    belongs to the link's owner (for a new OUT, the folder it is made in);
//    while one is followed, any failure refuses the name, so that the
//    answer tells nothing of what is not hers;
//  - the rules of sticky folders as Debian's kernel applies them
//    (fs.protected_symlinks=1 for every link; for OUT protected_regular=2
//    and protected_fifos=1), whatever this machine's settings.
#ifndef AREASTAMP_POSIX_RESOLVE_H
#define AREASTAMP_POSIX_RESOLVE_H

#include <sys/stat.h>

#include <string>

#include "unique_fd.h"

namespace areastamp {

// The end of a walk: the folder the last part is in, its name there and
// its status, st_mode 0 when there is none.
struct WalkEnd {
  UniqueFd folder;
  std::string name;
  struct stat st {};
  struct stat folder_st {};
};

// Walks path from from (a folder's descriptor, or AT_FDCWD) to the first
// entry of its last part that is no link. 0, or the errno that tells why
// it cannot be used: EACCES for a link that the rules above refuse, ELOOP
// for links that do not end, EXDEV when an entry changed while it was
// opened, or the system's answer.
int walk_path(int from, const char* path, WalkEnd* end);

struct OutTarget {
  UniqueFd folder;    // the folder OUT's links lead to
  std::string name;   // OUT's last part in it
  UniqueFd file;      // OUT opened for writing, when it exists
  struct stat st {};  // file's status
};

// 0, or the errno that tells why OUT cannot be written: EACCES for what
// walk_path refuses, for another user's FIFO or device, and for a regular
// file, link or FIFO in a sticky folder that neither this user nor the
// folder's owner owns (the shell's ">" is refused it too); EPERM for a
// file that is a program (set-id bits, capabilities) or one with more
// than one name where others may write, which may be her hard link; EISDIR
// for a folder; EXDEV when the entry changed while it was opened. Nothing
// waits: another user's FIFO is never opened.
int resolve_output(const char* path, OutTarget* out);

// LIST opened for reading from the end of a walk: a regular file, or a
// FIFO, device or socket of root's or this user's that no one else may
// have linked there; never another user's hard link to what she could not
// read. Opened without waiting, except for this user's own FIFO, which
// waits for its writer as cat(1) would.
UniqueFd open_list(const WalkEnd& end);

// The number of this process's own open descriptor that path names
// ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N"), else -1.
int own_descriptor(const char* path);

}  // namespace areastamp

#endif
