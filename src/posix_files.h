// The list and the output of a run on POSIX systems.
#ifndef AREASTAMP_POSIX_FILES_H
#define AREASTAMP_POSIX_FILES_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform.h"
#include "unique_fd.h"

namespace areastamp {

class PosixInput : public Input {
 public:
  // Null when path cannot be opened for reading or is a directory.
  static std::unique_ptr<PosixInput> open(const char* path);

  ByteSource& source() override { return *source_; }
  std::unique_ptr<Output> open_output(const char* path) const override;
  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  // A regular list's folder (none for any other) and last part, links
  // followed.
  int folder() const { return folder_.get(); }
  const std::string& name() const { return name_; }

 private:
  explicit PosixInput(std::unique_ptr<ByteSource> source)
      : source_(std::move(source)) {}
  std::unique_ptr<ByteSource> source_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  UniqueFd folder_;
  std::string name_;
};

// Null when path cannot be written (see Input::open_output).
std::unique_ptr<Output> open_posix_output(const char* path,
                                          const PosixInput& list);

// Called, where a test sets it, between the steps of the output that an
// other user might race: "resolved" once OUT's folder and OUT are open,
// "commit" just before the new file takes OUT's place. Never set by the
// program itself.
extern void (*posix_output_step)(const char* step);

}  // namespace areastamp

#endif
