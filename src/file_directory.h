// The file status query, behind an interface so that the listing rules run
// against a disk or against names held in memory alike.
#ifndef AREASTAMP_FILE_DIRECTORY_H
#define AREASTAMP_FILE_DIRECTORY_H

#include <cstdint>
#include <string_view>

namespace areastamp {

struct FileStatus {
  std::int64_t size = 0;   // bytes; 0 for a subdirectory
  std::int64_t mtime = 0;  // seconds since 1970-01-01 UTC
};

class FileDirectory {
 public:
  virtual ~FileDirectory() = default;

  // Looks one name up in the directory, whatever the case of its letters on
  // disk. name holds no "/" and no NUL. Costs one status query.
  virtual bool find(std::string_view name, FileStatus* status) = 0;
};

}  // namespace areastamp

#endif
