// Standard error and the end of a run for want of memory on POSIX systems.
#include <unistd.h>

#include <mutex>

#include "posix_cleanup.h"
#include "posix_io.h"
#include "standard_error.h"

namespace areastamp {

namespace {

std::mutex stderr_lock;
std::string_view out_of_memory_message;  // under stderr_lock

void write_unlocked(std::string_view message) {
  while (!message.empty()) {
    const IoResult r = write_to(STDERR_FILENO, message.data(), message.size());
    // Nowhere left to tell (a pipe whose reader has gone, say).
    if (r.failed || r.bytes == 0) return;
    message.remove_prefix(r.bytes);
  }
}

}  // namespace

void write_standard_error(std::string_view message) {
  const std::lock_guard<std::mutex> lock(stderr_lock);
  write_unlocked(message);
}

void set_out_of_memory_message(std::string_view message) {
  const std::lock_guard<std::mutex> lock(stderr_lock);
  out_of_memory_message = message;
}

// _exit ends every thread at once, the driver's own writes with them.
void end_out_of_memory() noexcept {
  stderr_lock.lock();
  write_unlocked(out_of_memory_message);
  discard_pending_output_at_exit();
  ::_exit(1);
}

}  // namespace areastamp
