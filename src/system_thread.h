// What the real platforms' threads share: the body, kept in the object that
// the new thread is handed, and the start that gives no thread when the
// system has none. Each platform adds only its own system calls.
#ifndef AREASTAMP_SYSTEM_THREAD_H
#define AREASTAMP_SYSTEM_THREAD_H

#include <functional>
#include <memory>
#include <utility>

#include "platform.h"

namespace areastamp {

// A pool thread on a small stack of its own. Its body must not throw.
class SystemThread : public Thread {
 public:
  explicit SystemThread(std::function<void()> body) : body_(std::move(body)) {}

 protected:
  // What the system's thread is handed, and runs first with it.
  void* run_argument() { return this; }
  static void run(void* argument) {
    static_cast<SystemThread*>(argument)->body_();
  }

 private:
  std::function<void()> body_;
};

// T derives from SystemThread and has bool start(), which makes the
// system's thread; null when that fails (a process limit, or no memory for
// its stack).
template <typename T>
std::unique_ptr<Thread> start_system_thread(std::function<void()> body) {
  auto thread = std::make_unique<T>(std::move(body));
  if (!thread->start()) return nullptr;
  return thread;
}

}  // namespace areastamp

#endif
