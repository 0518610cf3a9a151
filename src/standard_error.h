// Standard error, and the end of a run for want of memory, which writes to
// it too. Each system gives them in a unit of its own (posix_stderr,
// windows_stderr), chosen by the build.
#ifndef AREASTAMP_STANDARD_ERROR_H
#define AREASTAMP_STANDARD_ERROR_H

#include <new>
#include <string_view>

namespace areastamp {

// Writes a message to standard error at once, whole, under the lock that
// end_out_of_memory() takes, so that its message never lands inside
// another. A message that cannot be written is not written anywhere else
// on POSIX; Windows hands it to the debugger's output. Called from the
// driver's thread only.
void write_standard_error(std::string_view message);

// The message that end_out_of_memory() writes; it must outlive the next
// call. Built by the driver while there was memory.
void set_out_of_memory_message(std::string_view message);

// Ends the run for want of memory, on whichever thread found memory short,
// with nothing more allocated, as a fatal signal does: the message, the
// run's new file gone, status 1. Handing the failure to the driver's
// thread would need a way back that neither allocates nor waits, and a
// thread that cannot go on has none. The lock is kept: a second thread
// short of memory says nothing more.
[[noreturn]] void end_out_of_memory() noexcept;

// Has every failed allocation end the run, from the first set() on, as
// long as it lives; then gives back the handler that was there before.
class OutOfMemoryEnd {
 public:
  OutOfMemoryEnd() = default;
  ~OutOfMemoryEnd() {
    if (handling_) std::set_new_handler(old_handler_);
  }
  OutOfMemoryEnd(const OutOfMemoryEnd&) = delete;
  OutOfMemoryEnd& operator=(const OutOfMemoryEnd&) = delete;

  void set(std::string_view message) {
    set_out_of_memory_message(message);
    if (handling_) return;
    handling_ = true;
    old_handler_ = std::set_new_handler(end_out_of_memory);
  }

 private:
  bool handling_ = false;
  std::new_handler old_handler_ = nullptr;
};

}  // namespace areastamp

#endif
