// Descriptor I/O on POSIX systems.
#include "posix_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>

// getrandom(2) on Linux and the BSDs, getentropy(3) on macOS.
#if __has_include(<sys/random.h>)
#include <sys/random.h>
#define AREASTAMP_HAVE_GETENTROPY 1
#endif

namespace areastamp {

namespace {

// Linux starts a range's write-back without waiting for it; other systems
// have no such call, and their final fsync writes it all.
bool start_write_back(int fd, std::uint64_t offset, std::uint64_t size) {
#if defined(SYNC_FILE_RANGE_WRITE)
  return ::sync_file_range(fd, static_cast<off_t>(offset),
                           static_cast<off_t>(size),
                           SYNC_FILE_RANGE_WRITE) == 0;
#else
  (void)fd;
  (void)offset;
  (void)size;
  return false;
#endif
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

// Has the disk start writing a synced file's data while the run goes on,
// a megabyte at a time, so that the final fsync waits for less. Only a
// hint, never waited for; once refused (a descriptor that is no file),
// not asked again, and the final fsync writes the rest.
class WriteBack {
 public:
  static constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;

  void wrote(int fd, std::size_t size) {
    written_ += size;
    if (written_ - started_ < kChunk || !wanted_) return;
    wanted_ = start_write_back(fd, started_, written_ - started_);
    started_ = written_;
  }

 private:
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // the data before this is on its way
  bool wanted_ = true;
};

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

class FdSource : public ByteSource {
 public:
  explicit FdSource(UniqueFd fd) : fd_(std::move(fd)) {}
  IoResult read(char* buffer, std::size_t size) override {
    const int fd = fd_.get();
    return transfer(fd, POLLIN, [=] { return ::read(fd, buffer, size); });
  }

 private:
  UniqueFd fd_;
};

class FdSink : public ByteSink {
 public:
  explicit FdSink(UniqueFd fd) : fd_(fd.get()), owned_(std::move(fd)) {}
  explicit FdSink(int borrowed) : fd_(borrowed) {}
  IoResult write(const char* buffer, std::size_t size) override {
    const IoResult r = write_to(fd_, buffer, size);
    if (!owned_) write_back_.wrote(fd_, r.bytes);
    return r;
  }
  // EINVAL: a descriptor that cannot be synced (a pipe, a terminal).
  bool close() override {
    if (owned_) return owned_.reset();
    return ::fsync(fd_) == 0 || errno == EINVAL;
  }

 private:
  int fd_;
  UniqueFd owned_;  // none for a borrowed descriptor, which is synced
  WriteBack write_back_;
};

}  // namespace

IoResult write_to(int fd, const char* buffer, std::size_t size) {
  return transfer(fd, POLLOUT, [=] { return ::write(fd, buffer, size); });
}

std::unique_ptr<ByteSource> make_fd_source(UniqueFd fd) {
  return std::make_unique<FdSource>(std::move(fd));
}

std::unique_ptr<ByteSink> make_fd_sink(UniqueFd fd) {
  return std::make_unique<FdSink>(std::move(fd));
}

std::unique_ptr<ByteSink> make_synced_sink(int fd) {
  return std::make_unique<FdSink>(fd);
}

bool system_random(void* bytes, std::size_t size) {
#if defined(GRND_NONBLOCK)
  // Never waits, not even for a pool not yet seeded early after a boot.
  const ssize_t n =
      retry([&] { return ::getrandom(bytes, size, GRND_NONBLOCK); });
  if (n == static_cast<ssize_t>(size)) return true;
#elif defined(AREASTAMP_HAVE_GETENTROPY)
  if (::getentropy(bytes, size) == 0) return true;
#endif
  const UniqueFd fd(
      retry([] { return ::open("/dev/urandom", O_RDONLY | O_CLOEXEC); }));
  if (!fd) return false;
  auto* p = static_cast<unsigned char*>(bytes);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n =
        retry([&] { return ::read(fd.get(), p + got, size - got); });
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got == size;
}

}  // namespace areastamp
