// Descriptor I/O on POSIX systems: calls retried through signals, streams
// over a descriptor whatever its blocking mode, and the system's random
// bytes.
#ifndef AREASTAMP_POSIX_IO_H
#define AREASTAMP_POSIX_IO_H

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <memory>

#include "text_stream.h"
#include "unique_fd.h"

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

// Calls the system again for as long as a signal interrupts the call.
template <typename Call>
auto retry(Call call) {
  decltype(call()) r;
  do r = call();
  while (r == -1 && errno == EINTR);
  return r;
}

// One write(2) to fd, waited for when fd was handed down non-blocking.
IoResult write_to(int fd, const char* buffer, std::size_t size);

// Streams over an open descriptor, which they own. They wait for one that
// was handed down non-blocking, as for a blocking one.
std::unique_ptr<ByteSource> make_fd_source(UniqueFd fd);
std::unique_ptr<ByteSink> make_fd_sink(UniqueFd fd);
// The same over a descriptor its owner keeps: the disk is set writing as
// the file grows, and closing the sink syncs the file and leaves it open
// (the run's new file takes OUT's place while still open, see
// OutputFiles::finish).
std::unique_ptr<ByteSink> make_synced_sink(int fd);

// Fills bytes from the system's random source; false when there is none.
bool system_random(void* bytes, std::size_t size);

}  // namespace areastamp

#endif
