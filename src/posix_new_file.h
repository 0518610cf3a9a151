// The run's new file on POSIX systems: made where no other user can open
// it (with no name where the system allows, else by a name of the
// caller's, 0600), named, and renamed over OUT.
#ifndef AREASTAMP_POSIX_NEW_FILE_H
#define AREASTAMP_POSIX_NEW_FILE_H

#include <sys/types.h>

#include <cstdint>

#include "unique_fd.h"

namespace areastamp {

// The seed of the new files' names: the system's random bytes, or the
// clock and the process number.
std::uint64_t new_name_seed();

// Open for reading and writing. EOPNOTSUPP, EISDIR or EINVAL where the
// file system has no unnamed files.
UniqueFd make_unnamed(int folder, mode_t mode);
// Made exclusively by name: EEXIST where the name is taken.
UniqueFd make_named(int folder, const char* name);

// Gives the unnamed file fd the name in folder; fails where it is taken.
bool link_unnamed(int fd, int folder, const char* name);

// 0 once from is renamed over to, or where replace is false, only while to
// is not there (EEXIST where it is); else the errno. ENOTSUP where the
// file system does the second neither by an exclusive rename nor by a
// link.
int rename_at(int folder, const char* from, const char* to, bool replace);

}  // namespace areastamp

#endif
