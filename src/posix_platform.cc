#include "posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// getrandom(2) on Linux and the BSDs, getentropy(3) on macOS.
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define AREASTAMP_HAVE_GETENTROPY 1
#endif

#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <new>

#include "any_case.h"
#include "case_index.h"
#include "posix_cleanup.h"
#include "posix_files.h"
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

// Calls the system again for as long as a signal interrupts the call.
template <typename Call>
auto retry(Call call) {
  decltype(call()) r;
  do r = call();
  while (r == -1 && errno == EINTR);
  return r;
}

// Waits until fd, which a read or write found not ready, is ready for
// events: standard error, a list or an output handed down non-blocking,
// whose other end is slow. On BSD and macOS a list or output named
// /dev/stdout or /dev/fd/N shares the caller's open file, and so its mode.
// False when waiting cannot tell.
bool wait_for(int fd, short events) {
  pollfd wanted{};
  wanted.fd = fd;
  wanted.events = events;
  // An end that has gone shows as POLLHUP or POLLERR; the next call tells.
  return retry([&wanted] { return ::poll(&wanted, 1, -1); }) > 0 &&
         (wanted.revents & POLLNVAL) == 0;
}

// One read(2) or write(2), whatever signals and the descriptor's blocking
// mode do to it.
template <typename Call>
IoResult transfer(int fd, short events, Call call) {
  for (;;) {
    const ssize_t n = retry(call);
    if (n >= 0) return {static_cast<std::size_t>(n)};
    if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for(fd, events))
      return kIoFailed;
  }
}

IoResult read_from(int fd, char* buffer, std::size_t size) {
  return transfer(fd, POLLIN, [=] { return ::read(fd, buffer, size); });
}

IoResult write_to(int fd, const char* buffer, std::size_t size) {
  return transfer(fd, POLLOUT, [=] { return ::write(fd, buffer, size); });
}

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override { ::close(fd_); }
  IoResult read(char* buffer, std::size_t size) override {
    return read_from(fd_, buffer, size);
  }

 private:
  int fd_;
};

class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  ~FdSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  IoResult write(const char* buffer, std::size_t size) override {
    return write_to(fd_, buffer, size);
  }
  bool close() override {
    const int fd = fd_;
    fd_ = -1;
    // After a failed close(2) the descriptor is gone on Linux: no retry.
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Standard error is written under this lock, so that a message for want of
// memory, which any thread may write, never lands inside a warning. No one
// allocates while holding it.
std::mutex stderr_lock;
std::string_view out_of_memory_message;  // under stderr_lock

void write_stderr(std::string_view message) {
  while (!message.empty()) {
    const IoResult r = write_to(STDERR_FILENO, message.data(), message.size());
    // Nowhere left to tell (a pipe whose reader has gone, say).
    if (r.failed || r.bytes == 0) return;
    message.remove_prefix(r.bytes);
  }
}

// Ends the run for want of memory, with nothing more allocated, as a
// fatal signal does: OUT as it was, the new file gone, status 1. On
// whichever thread found memory short, a pool thread included: handing the
// failure to the driver's thread would need a way back that neither
// allocates nor waits, and a thread that cannot go on has none. The driver
// built the message, so only the writing happens here; _exit ends every
// thread at once, the driver's own writes with them. The lock is kept: a
// second thread short of memory says nothing more.
[[noreturn]] void end_out_of_memory() noexcept {
  stderr_lock.lock();
  write_stderr(out_of_memory_message);
  discard_pending_output();
  ::_exit(1);
}

// Fills bytes from the system's random source; false when there is none.
bool system_random(void* bytes, std::size_t size) {
#if defined(GRND_NONBLOCK)
  // Never waits, not even for a pool not yet seeded early after a boot.
  const ssize_t n =
      retry([&] { return ::getrandom(bytes, size, GRND_NONBLOCK); });
  if (n == static_cast<ssize_t>(size)) return true;
#elif defined(AREASTAMP_HAVE_GETENTROPY)
  if (::getentropy(bytes, size) == 0) return true;
#endif
  const int fd =
      retry([] { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return false;
  auto* p = static_cast<unsigned char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = retry([&] { return ::read(fd, p + got, size - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return got == size;
}

// The key of the run's case index. Where the system gives no random bytes
// (a chroot without /dev, an old kernel), the clocks, the process number
// and where the program was loaded still differ from run to run.
HashKey draw_hash_key() {
  HashKey key;
  if (system_random(&key, sizeof key)) return key;
  timespec real{}, steady{};
  ::clock_gettime(CLOCK_REALTIME, &real);
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  const auto mix = [](std::uint64_t x) {
    x = (x ^ x >> 30) * 0xbf58476d1ce4e5b9u;
    x = (x ^ x >> 27) * 0x94d049bb133111ebu;
    return x ^ x >> 31;
  };
  key.k0 = mix(static_cast<std::uint64_t>(real.tv_sec) * 1000000007u +
               static_cast<std::uint64_t>(real.tv_nsec)) ^
           mix(static_cast<std::uint64_t>(::getpid()));
  key.k1 = mix(static_cast<std::uint64_t>(steady.tv_nsec) ^
               reinterpret_cast<std::uintptr_t>(&key)) ^
           mix(reinterpret_cast<std::uintptr_t>(&draw_hash_key));
  return key;
}

// Answers that say the name is no file for this user, not that the file
// system failed: the name is not there, a part of it is no folder, it is
// too long, a symbolic link loops, or the user may not look.
bool is_absence(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ||
         error == ELOOP || error == EACCES;
}

// What a failed call with this errno found out about the name.
Found failure(int error) {
  if (is_absence(error)) return Found::absent;
  return error == ENOMEM ? Found::out_of_memory : Found::failed;
}

// fstatat of one name, retried when a signal interrupts it. Names come
// from the first 512 characters of a line or from the directory, so a
// longer one is no name there.
Found stat_at(int dir, std::string_view name, FileStatus* status) {
  char path[kPieceSize + 1];
  if (name.size() >= sizeof path) return Found::absent;
  std::memcpy(path, name.data(), name.size());
  path[name.size()] = '\0';
  struct stat st;
  if (retry([&] { return ::fstatat(dir, path, &st, 0); }) != 0)
    return failure(errno);
  status->size =
      S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
  status->mtime = static_cast<std::int64_t>(st.st_mtime);
  return Found::yes;
}

// DIR through a descriptor opened once; -1 when DIR is not there, and
// then every name is absent.
class PosixDirectory : public AnyCaseDirectory {
 public:
  PosixDirectory(int fd, HashKey key) : AnyCaseDirectory(key), fd_(fd) {}
  ~PosixDirectory() override {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  Found query(std::string_view name, FileStatus* status) override {
    return fd_ < 0 ? Found::absent : stat_at(fd_, name, status);
  }

  Found list_names(CaseIndex& index) override {
    if (fd_ < 0) return Found::absent;
    const int fd = retry([this] {
      return ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    // EACCES: a folder of mode 711, which can be searched but not read.
    if (fd < 0) return errno == EACCES ? Found::absent : failure(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int error = errno;
      ::close(fd);
      return error == ENOMEM ? Found::out_of_memory : Found::failed;
    }
    // Closed however the listing ends.
    struct Closer {
      DIR* dir;
      ~Closer() { ::closedir(dir); }
    } closer{dir};
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr)
        return errno == 0        ? Found::yes
               : errno == ENOMEM ? Found::out_of_memory
                                 : Found::failed;
      index.add(entry->d_name);
    }
  }

  int fd_;
};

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

PosixPlatform::~PosixPlatform() {
  if (handling_) std::set_new_handler(old_handler_);
}

std::unique_ptr<Input> PosixPlatform::open_input(const char* path) {
  if (!held_) return nullptr;
  return PosixInput::open(path);
}

std::unique_ptr<Output> PosixPlatform::open_output(const char* path,
                                                   const Input& list) {
  return open_posix_output(path, static_cast<const PosixInput&>(list));
}

std::unique_ptr<FileDirectory> PosixPlatform::open_directory(const char* path) {
  const int fd = retry([path] { return ::open(path, kFolderFlags); });
  // A DIR that is not there finds nothing; one that could not be opened
  // for another reason (EMFILE, EIO) cannot be searched at all.
  if (fd < 0 && errno == ENOMEM) end_out_of_memory();
  if (fd < 0 && !is_absence(errno)) return nullptr;
  return std::make_unique<PosixDirectory>(fd, draw_hash_key());
}

void PosixPlatform::on_out_of_memory(std::string_view message) {
  {
    const std::lock_guard<std::mutex> lock(stderr_lock);
    out_of_memory_message = message;
  }
  if (handling_) return;
  handling_ = true;
  old_handler_ = std::set_new_handler(end_out_of_memory);
}

void PosixPlatform::report(std::string_view message) {
  const std::lock_guard<std::mutex> lock(stderr_lock);
  write_stderr(message);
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

std::unique_ptr<ByteSource> make_fd_source(int fd) {
  return std::make_unique<FdSource>(fd);
}

std::unique_ptr<ByteSink> make_fd_sink(int fd) {
  return std::make_unique<FdSink>(fd);
}

}  // namespace areastamp
