// What the driver needs of the system for one run: the two lists, the file
// directory, local time, threads and the standard error stream. There is a
// real version for each system and an in-memory one for tests.
#ifndef AREASTAMP_PLATFORM_H
#define AREASTAMP_PLATFORM_H

#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>

#include "file_directory.h"
#include "local_time.h"
#include "text_stream.h"

namespace areastamp {

class Platform {
 public:
  virtual ~Platform() = default;

  // Null when the list cannot be opened for reading (a directory included).
  virtual std::unique_ptr<ByteSource> open_input(const char* path) = 0;

  // Creates or truncates the output list. Null when that fails, or when the
  // output is the list opened last (or could feed it), which is then left
  // untouched.
  virtual std::unique_ptr<ByteSink> create_output(const char* path) = 0;

  // Never null: a directory that cannot be opened finds nothing.
  virtual std::unique_ptr<FileDirectory> open_directory(const char* path) = 0;

  // Writes a message to the standard error stream at once. A message that
  // cannot be written is lost; the run goes on.
  virtual void report(std::string_view message) = 0;

  // Converts file times to local dates; lives as long as the platform.
  virtual const LocalTime& local_time() = 0;

  // How many processors this process may run on.
  virtual unsigned processors() const { return 1; }

  // Runs body on a new thread, with the system's signals kept away from it.
  // False when no thread can be had (a process limit, say).
  virtual bool start_thread(std::thread* thread, std::function<void()> body) {
    try {
      *thread = std::thread(std::move(body));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Bytes buffered on each side of a run's text streams.
  virtual std::size_t stream_buffer_size() const { return kStreamBufferSize; }
};

}  // namespace areastamp

#endif
