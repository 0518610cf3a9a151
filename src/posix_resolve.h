// OUT's name followed as the kernel would follow it for this user, from
// descriptors only: OUT's folder opened once, its links read through
// descriptors, and the rules of sticky folders applied as Debian's kernel
// applies them (fs.protected_symlinks=1, protected_regular=2,
// protected_fifos=1) whatever this machine's settings.
#ifndef AREASTAMP_POSIX_RESOLVE_H
#define AREASTAMP_POSIX_RESOLVE_H

#include <sys/stat.h>

#include <string>

#include "unique_fd.h"

namespace areastamp {

struct OutTarget {
  UniqueFd folder;    // the folder OUT's links lead to
  std::string name;   // OUT's last part in it
  UniqueFd file;      // OUT opened for writing, when it exists
  struct stat st {};  // file's status
};

// 0, or the errno that tells why OUT cannot be written: EACCES for a link,
// regular file or FIFO in a sticky folder that neither this user nor the
// folder's owner owns (the shell's ">" is refused it too), EISDIR for a
// folder, ELOOP for links that do not end, EXDEV when the entry changed
// while it was opened.
int resolve_output(const char* path, OutTarget* out);

// Follows the links of path's last part from descriptors to the first
// entry that is no link: its folder, its name there and its status
// (st_mode 0 when there is none). as_writer applies the sticky folders'
// rules. 0, or the errno as above.
int follow_links(const char* path, bool as_writer, UniqueFd* folder,
                 std::string* name, struct stat* st);

// The number of this process's own open descriptor that path names
// ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N"), else -1.
int own_descriptor(const char* path);

// "." for a bare name; "/" for one just below the root.
void split_path(const std::string& path, std::string* folder,
                std::string* name);

}  // namespace areastamp

#endif
