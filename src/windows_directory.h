// The file directory on Windows: one attribute query per name, the file
// system itself finding names whatever their case.
#ifndef AREASTAMP_WINDOWS_DIRECTORY_H
#define AREASTAMP_WINDOWS_DIRECTORY_H

#include <memory>

#include "file_directory.h"

namespace areastamp {

// The area typed, in UTF-8; one that cannot be resolved finds nothing.
std::unique_ptr<FileDirectory> open_windows_directory(const char* path);

}  // namespace areastamp

#endif
