// The clean-up of the run's named new file on POSIX systems.
#include "posix_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "posix_fs.h"

namespace areastamp {

namespace {

// Set and cleared by the driver's thread; the handler, on the same thread,
// reads what was stored before armed was set (the fences below). A pool
// thread that runs out of memory reads it too: it was armed before the
// pool started (the thread's start orders it), and is disarmed only once
// the pool has ended (the join).
struct PendingFile {
  volatile sig_atomic_t armed = 0;
  int fd = -1;
  int folder = -1;
  char name[kPendingNameMax + 1] = {};
};
PendingFile pending;

// Signals whose default ends the process. Those that stop or continue it,
// or that the system sends for news (SIGCHLD, SIGWINCH, SIGURG), do not.
bool ends_the_run(int sig) {
  switch (sig) {
    case SIGKILL:
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGCONT:
    case SIGCHLD:
    case SIGWINCH:
    case SIGURG:
      return false;
    default:
      return true;
  }
}

extern "C" void discard_and_die(int sig) {
  // The interrupted code may read errno after the handler returns (the
  // raised signal ends the run only then; a fault is met again).
  const int saved_errno = errno;
  discard_pending_output_at_exit();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!ends_the_run(sig)) continue;
    struct sigaction old {};
    // A signal the caller ignores (nohup) stays ignored, one with a handler
    // of its own (a sanitizer's) keeps it, and one the C library keeps for
    // itself cannot be had.
    if (::sigaction(sig, nullptr, &old) != 0 ||
        (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
      continue;
    struct sigaction now {};
    now.sa_handler = discard_and_die;
    sigemptyset(&now.sa_mask);
    ::sigaction(sig, &now, nullptr);
  }
}

}  // namespace

void arm_pending_output(int folder, const char* name, int fd) {
  install_handlers();
  pending.fd = fd;
  pending.folder = folder;
  std::strncpy(pending.name, name, kPendingNameMax);
  pending.name[kPendingNameMax] = '\0';
  std::atomic_signal_fence(std::memory_order_release);
  pending.armed = 1;
}

void disarm_pending_output() {
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_release);
}

void discard_pending_output() noexcept {
  if (!pending.armed) return;
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_acquire);
  remove_until_gone(pending.folder, pending.name);
}

void discard_pending_output_at_exit() noexcept {
  // Closed first: a share may not delete an open file. The run ends here,
  // so no one else closes it.
  if (pending.armed && pending.fd >= 0) ::close(pending.fd);
  discard_pending_output();
}

void remove_until_gone(int folder, const char* name) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::unlinkat(folder, name, 0) != 0 && errno == ENOENT) return;
    if (!exists_at(folder, name)) return;
    const timespec pause{0, 50000000L};  // 50 ms
    ::nanosleep(&pause, nullptr);
  }
}

}  // namespace areastamp
