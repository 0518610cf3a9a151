// The real platform: files through file descriptors, the file directory
// through fstatat(2) on a descriptor opened once.
#ifndef AREASTAMP_POSIX_PLATFORM_H
#define AREASTAMP_POSIX_PLATFORM_H

#include <sys/types.h>

#include "platform.h"

namespace areastamp {

class PosixPlatform : public Platform {
 public:
  std::unique_ptr<ByteSource> open_input(const char* path) override;
  std::unique_ptr<ByteSink> create_output(const char* path) override;
  std::unique_ptr<FileDirectory> open_directory(const char* path) override;
  void report(std::string_view message) override;

 private:
  bool have_input_ = false;
  dev_t input_device_ = 0;
  ino_t input_inode_ = 0;
};

}  // namespace areastamp

#endif
