#include "posix_cleanup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace areastamp {

namespace {

bool exists_at(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// A run's own file, removed when SIGINT, SIGTERM or SIGHUP ends the run
// before it took OUT's place. Set and cleared by the driver's thread only;
// the handler, which runs on that thread (the pool's threads block every
// signal), reads what was stored before armed was set. A pool thread that
// runs out of memory reads it too: it was armed before the pool started,
// and is disarmed only once the pool has ended.
struct PendingFile {
  volatile sig_atomic_t armed = 0;
  int fd = -1;  // closed first: a share may not delete an open file
  int folder = -1;
  char name[kTempSize + 1] = {};
};
PendingFile pending;

extern "C" void remove_pending_and_die(int sig) {
  // The interrupted code may read errno after the handler returns (the
  // raised signal ends the run only then).
  const int saved_errno = errno;
  discard_pending_output();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved_errno;
}

}  // namespace

// For a second at most (smbnetfs under load).
void remove_until_gone(int folder, const char* name) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::unlinkat(folder, name, 0) != 0 && errno == ENOENT) return;
    if (!exists_at(folder, name)) return;
    const timespec pause{0, 50000000L};  // 50 ms
    ::nanosleep(&pause, nullptr);
  }
}

void discard_pending_output() noexcept {
  if (pending.armed) {
    ::close(pending.fd);
    remove_until_gone(pending.folder, pending.name);
  }
}

void arm_cleanup(int fd, int folder, const char* name) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      // A signal the caller ignores (nohup) stays ignored.
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
        continue;
      struct sigaction now {};
      now.sa_handler = remove_pending_and_die;
      sigemptyset(&now.sa_mask);
      ::sigaction(sig, &now, nullptr);
    }
  }
  pending.fd = fd;
  pending.folder = folder;
  std::memcpy(pending.name, name, kTempSize + 1);
  std::atomic_signal_fence(std::memory_order_release);
  pending.armed = 1;
}

void disarm_cleanup() {
  pending.armed = 0;
  std::atomic_signal_fence(std::memory_order_release);
}

}  // namespace areastamp
