// The real platform on POSIX systems: what composes the lists, the file
// directory, the threads and local time, and what makes a process safe to
// run from daemons and pipes.
#include "posix_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "posix_directory.h"
#include "posix_files.h"
#include "posix_io.h"
#include "system_thread.h"

// With a 32-bit off_t, ino_t or time_t, fstatat fails (EOVERFLOW) for files
// of 2 GiB and more, on volumes with large inode numbers and for dates past
// 2038, which would be reported as missing.
static_assert(sizeof(off_t) >= 8,
              "the POSIX platform needs 64-bit file offsets: build with "
              "_FILE_OFFSET_BITS=64");
static_assert(sizeof(ino_t) >= 8,
              "the POSIX platform needs 64-bit inode numbers: build with "
              "_FILE_OFFSET_BITS=64 (FreeBSD before 12 has only 32-bit ones "
              "whatever the build: that system is not supported)");
static_assert(sizeof(std::time_t) >= 8,
              "the POSIX platform needs a 64-bit time_t: build with "
              "_TIME_BITS=64 and _FILE_OFFSET_BITS=64");

namespace areastamp {

namespace {

class PosixThread : public SystemThread {
 public:
  using SystemThread::SystemThread;

  bool start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    std::size_t stack = kThreadStackSize;
    const long least = ::sysconf(_SC_THREAD_STACK_MIN);
    if (least > 0 && stack < static_cast<std::size_t>(least))
      stack = static_cast<std::size_t>(least);
    // A new thread takes the mask of its maker: block everything around
    // its start so that signals go to the main thread only.
    sigset_t all, old;
    sigfillset(&all);
    bool started = ::pthread_attr_setstacksize(&attr, stack) == 0 &&
                   ::pthread_sigmask(SIG_BLOCK, &all, &old) == 0;
    if (started) {
      started = ::pthread_create(&id_, &attr, &PosixThread::main,
                                 run_argument()) == 0;
      ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ::pthread_attr_destroy(&attr);
    return started;
  }

  void join() override { ::pthread_join(id_, nullptr); }

 private:
  static void* main(void* argument) {
    run(argument);
    return nullptr;
  }

  pthread_t id_{};
};

}  // namespace

bool PosixLocalTime::date(std::int64_t seconds, CalendarDate* date) const {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max())
    return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  *date = {static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
           tm.tm_mday};
  return true;
}

namespace {

// Fills a closed standard descriptor so that no list can take its number:
// with /dev/null, or where that cannot be opened (a chroot without it, a
// read-only bind mount over it) with the root directory, which can be
// neither read nor written, not even when opened anew as /dev/stdout. A
// pipe would not do: /dev/stdout named as the output would open it for
// writing, and a pipe that only the program itself reads blocks for ever
// once it is full. False when the descriptor stays closed.
bool hold_standard_descriptor(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
#ifdef O_PATH
  constexpr int kRootFlags = O_PATH | O_DIRECTORY;  // needs no rights
#else
  constexpr int kRootFlags = O_RDONLY | O_DIRECTORY;
#endif
  // open() takes the lowest free number: fd, when those below it are held.
  int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (held < 0) held = ::open("/", kRootFlags);
  if (held == fd) return true;
  if (held >= 0) ::close(held);
  return false;
}

}  // namespace

PosixPlatform::PosixPlatform() {
  for (int fd = 0; fd <= 2; ++fd)
    if (!hold_standard_descriptor(fd)) held_ = false;
  ::signal(SIGPIPE, SIG_IGN);
  // Past a file-size limit (ulimit -f) a write fails with EFBIG, as a full
  // disk does, instead of the signal ending the run.
  ::signal(SIGXFSZ, SIG_IGN);
  // localtime_r need not read TZ on its own; read it once here.
  ::tzset();
}

std::unique_ptr<Input> PosixPlatform::open_input(const char* path) {
  if (!held_) return nullptr;
  return PosixInput::open(path);
}

std::unique_ptr<FileDirectory> PosixPlatform::open_directory(const char* path) {
  return open_posix_directory(path);
}

void PosixPlatform::on_out_of_memory(std::string_view message) {
  out_of_memory_.set(message);
}

void PosixPlatform::report(std::string_view message) {
  write_standard_error(message);
}

unsigned PosixPlatform::processors() const {
#ifdef CPU_COUNT
  // The processors this process may use (taskset, cgroups' cpusets), not
  // all that the machine has.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

std::unique_ptr<Thread> PosixPlatform::start_thread(
    std::function<void()> body) {
  return start_system_thread<PosixThread>(std::move(body));
}

}  // namespace areastamp
