// What the driver needs of the system for one run: the two lists, the file
// directory, local time, threads and the standard error stream. There is a
// real version for each system and an in-memory one for tests.
#ifndef AREASTAMP_PLATFORM_H
#define AREASTAMP_PLATFORM_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "file_directory.h"
#include "local_time.h"
#include "text_stream.h"

namespace areastamp {

// A status query needs little stack: a path buffer, a struct stat and the
// local-time conversion. Small stacks let many threads run under a tight
// address-space limit.
inline constexpr std::size_t kThreadStackSize = std::size_t{128} << 10;

// A thread started by the platform.
class Thread {
 public:
  virtual ~Thread() = default;
  // Waits for the thread to end; called once.
  virtual void join() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Null when the list cannot be opened for reading (a directory included).
  virtual std::unique_ptr<ByteSource> open_input(const char* path) = 0;

  // Creates or truncates the output list. Null when that fails, or when the
  // output is the list opened last (or could feed it), which is then left
  // untouched.
  virtual std::unique_ptr<ByteSink> create_output(const char* path) = 0;

  // A directory that is not there (or is no directory) finds nothing. Null
  // when it could not be opened for another reason (a limit of open files,
  // a failing disk): it cannot be searched. Throws std::bad_alloc when
  // there was no memory for it.
  virtual std::unique_ptr<FileDirectory> open_directory(const char* path) = 0;

  // Writes a message to the standard error stream at once. A message that
  // cannot be written is lost; the run goes on.
  virtual void report(std::string_view message) = 0;

  // The same for a missing-file warning. listed is the part of message
  // that holds the listed name, with the list's own bytes; the rest is the
  // program's text and the command line's. A platform whose messages are
  // text may have to decode the two otherwise.
  virtual void report_warning(std::string_view message,
                              std::string_view /*listed*/) {
    report(message);
  }

  // The listed name as a missing-file warning shows it, given its lookup
  // name lower (A to Z lower-cased). A platform that looks names up in a
  // code page of double-byte characters lower-cases only the single-byte
  // ones, whose trail bytes may look like capitals, so that the warning
  // names the file looked up; it writes into room, of spelled.size() bytes.
  virtual std::string_view warning_name(std::string_view /*spelled*/,
                                        std::string_view lower,
                                        char* /*room*/) const {
    return lower;
  }

  // Converts file times to local dates; lives as long as the platform.
  virtual const LocalTime& local_time() = 0;

  // How many processors this process may run on.
  virtual unsigned processors() const { return 1; }

  // Runs body on a new thread with a stack of kThreadStackSize, the
  // system's signals kept away from it. Null when no thread can be had (a
  // process or memory limit, say); body is then not run.
  virtual std::unique_ptr<Thread> start_thread(std::function<void()> body) = 0;

  // Bytes buffered on each side of a run's text streams.
  virtual std::size_t stream_buffer_size() const { return kStreamBufferSize; }
};

}  // namespace areastamp

#endif
