// What the driver needs of the system for one run: the two lists, the file
// directory and the standard error stream. There is a real version for POSIX
// systems and an in-memory one for tests.
#ifndef AREASTAMP_PLATFORM_H
#define AREASTAMP_PLATFORM_H

#include <memory>
#include <string_view>

#include "file_directory.h"
#include "text_stream.h"

namespace areastamp {

class Platform {
 public:
  virtual ~Platform() = default;

  // Null when the list cannot be opened for reading (a directory included).
  virtual std::unique_ptr<ByteSource> open_input(const char* path) = 0;

  // Creates or truncates the output list. Null when that fails, or when the
  // path names the list opened last, which is then left untouched.
  virtual std::unique_ptr<ByteSink> create_output(const char* path) = 0;

  // Never null: a directory that cannot be opened finds nothing.
  virtual std::unique_ptr<FileDirectory> open_directory(const char* path) = 0;

  // Writes a message to the standard error stream at once.
  virtual void report(std::string_view message) = 0;

  // Bytes buffered on each side of a run's text streams.
  virtual std::size_t stream_buffer_size() const { return kStreamBufferSize; }
};

}  // namespace areastamp

#endif
