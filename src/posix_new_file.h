// The run's new file on POSIX systems: made where no other user can open
// it (with no name where the system allows, else by a fresh name, 0600),
// named, and renamed over OUT.
#ifndef AREASTAMP_POSIX_NEW_FILE_H
#define AREASTAMP_POSIX_NEW_FILE_H

#include <sys/types.h>

#include <cstddef>

#include "new_file.h"
#include "unique_fd.h"

namespace areastamp {

// Another name of new_file.h at each call, into name (kNewNameSize + 1
// bytes).
void fresh_name(char* name);

// Open for reading and writing. EOPNOTSUPP, EISDIR or EINVAL where the
// file system has no unnamed files.
UniqueFd make_unnamed(int folder, mode_t mode);
// Writes its name into name.
UniqueFd make_named(int folder, char* name);

// Gives the unnamed file fd the name in folder; fails where it is taken.
bool link_unnamed(int fd, int folder, const char* name);

// Renames from over to, or where to was not there, only while it is not.
bool rename_at(int folder, const char* from, const char* to, bool replace);

}  // namespace areastamp

#endif
