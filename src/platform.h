// What the driver needs of the system for one run: the two lists, the file
// directory, local time, threads and the standard error stream. There is a
// real version for each system and an in-memory one for tests.
#ifndef AREASTAMP_PLATFORM_H
#define AREASTAMP_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "file_directory.h"
#include "local_time.h"
#include "text_stream.h"

namespace areastamp {

// A status query needs little stack: a path buffer, a struct stat and the
// local-time conversion. Small stacks let many threads run under a tight
// address-space limit.
inline constexpr std::size_t kThreadStackSize = std::size_t{128} << 10;

// What the output was found to be against the list, once it is open.
struct OutputFacts {
  bool exists = false;  // false for a new OUT
  bool stream = false;  // a terminal, NUL or /dev/null, a socket: no data
  // The system gives OUT the list's identity. FUSE and network mounts may
  // give one file other numbers for each path, so this alone tells little.
  bool same_file = false;
  // OUT's folder is the list's, seen so by a file of the run's own where
  // one could be made there; and that folder finds names whatever their
  // case (exFAT, FAT, Samba, Windows).
  bool same_folder = false;
  bool folds_case = false;
  // OUT is a regular file that may be cut and written in place: now, or
  // at the end where the new file cannot keep what OUT has.
  bool may_be_cut = false;
  // The last parts of both paths, symbolic links followed.
  std::string list_name;
  std::string out_name;
};

// The run's output. Until commit() OUT stays as it was: the list is written
// to a new file in OUT's folder that then takes OUT's place, or, where no
// such file can be made or OUT is no regular file, into OUT itself.
class Output {
 public:
  // Before commit(), removes the run's new file and leaves OUT as it was.
  virtual ~Output() = default;
  virtual const OutputFacts& facts() const = 0;
  // Where the list is written: the new file, or OUT cut to nothing. Null
  // when that fails. Called once, after the output was found not to be the
  // list and once every input is open.
  virtual ByteSink* begin() = 0;
  // After the sink was closed: the new file takes OUT's place. False when
  // that fails; OUT is then as it was.
  virtual bool commit() = 0;
};

// The list, open for reading. The output is opened from it, against it:
// only a list can tell what the output must not be.
class Input {
 public:
  virtual ~Input() = default;
  virtual ByteSource& source() = 0;
  // Opens the output for the run without changing it, with what can be
  // told of it against this list. Null when it cannot be written: a
  // read-only file, a directory, a folder that does not exist.
  virtual std::unique_ptr<Output> open_output(const char* path) const = 0;
};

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
  virtual std::unique_ptr<Input> open_input(const char* path) = 0;

  // A directory that is not there (or is no directory) finds nothing. Null
  // when it could not be opened for another reason (a limit of open files,
  // a failing disk): it cannot be searched.
  virtual std::unique_ptr<FileDirectory> open_directory(const char* path) = 0;

  // The message that tells that memory ran out, handed over by the driver
  // before anything else and again whenever it changes; it stays valid
  // until the next call. From the first call on, a real platform ends the
  // run itself wherever memory runs out, on any thread, with nothing more
  // to allocate: it writes the message, removes the run's new file and
  // exits with status 1. No exception is thrown for want of memory, since
  // one that cannot be allocated ends the run with a signal.
  virtual void on_out_of_memory(std::string_view /*message*/) {}

  // Writes a message to the standard error stream at once. A message that
  // cannot be written is lost; the run goes on.
  virtual void report(std::string_view message) = 0;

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
