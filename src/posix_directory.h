// The file directory on POSIX systems: fstatat(2) on a descriptor of DIR
// opened once, and DIR's listing where a name is not spelled as on disk.
#ifndef AREASTAMP_POSIX_DIRECTORY_H
#define AREASTAMP_POSIX_DIRECTORY_H

#include <memory>

#include "file_directory.h"

namespace areastamp {

// A DIR that is not there (or is no directory) finds nothing: the lists of
// areas kept offline rely on that. Null when DIR is there but cannot be
// searched (this user may not, a share's ticket expired, a limit of open
// files, a failing disk). Ends the run when there was no memory for it.
std::unique_ptr<FileDirectory> open_posix_directory(const char* path);

}  // namespace areastamp

#endif
