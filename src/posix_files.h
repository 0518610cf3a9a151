// The list and the output of a run on POSIX systems.
#ifndef AREASTAMP_POSIX_FILES_H
#define AREASTAMP_POSIX_FILES_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "posix_platform.h"

namespace areastamp {

class PosixInput : public Input {
 public:
  // Null when path cannot be opened for reading or is a directory.
  static std::unique_ptr<PosixInput> open(const char* path);
  ~PosixInput() override;

  ByteSource& source() override { return *source_; }
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // A regular list's folder (-1 for any other) and last part, links
  // followed.
  int folder() const { return folder_; }
  const std::string& name() const { return name_; }

 private:
  explicit PosixInput(std::unique_ptr<ByteSource> source)
      : source_(std::move(source)) {}
  std::unique_ptr<ByteSource> source_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int folder_ = -1;
  std::string name_;
};

// Null when path cannot be written (see Platform::open_output).
std::unique_ptr<Output> open_posix_output(const char* path,
                                          const PosixInput& list);

}  // namespace areastamp

#endif
