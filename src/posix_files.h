// The list and the output of a run on POSIX systems.
#ifndef AREASTAMP_POSIX_FILES_H
#define AREASTAMP_POSIX_FILES_H

#include <fcntl.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "posix_platform.h"

namespace areastamp {

// Searching a folder needs no right to read it: O_PATH on Linux, O_SEARCH
// where POSIX's own flag for it is had, and else a plain open, which a
// folder of mode 711 refuses.
#if defined(O_PATH)
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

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
