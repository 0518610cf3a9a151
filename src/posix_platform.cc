#include "posix_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "case_index.h"

namespace areastamp {

namespace {

class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ~FdSource() override { ::close(fd_); }
  long read(char* buffer, std::size_t size) override {
    return static_cast<long>(::read(fd_, buffer, size));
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
  long write(const char* buffer, std::size_t size) override {
    return static_cast<long>(::write(fd_, buffer, size));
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

class PosixDirectory : public FileDirectory {
 public:
  explicit PosixDirectory(int fd) : fd_(fd) {}
  ~PosixDirectory() override {
    if (fd_ >= 0) ::close(fd_);
  }

  bool find(std::string_view name, FileStatus* status) override {
    if (fd_ < 0) return false;
    if (!listed_) {
      if (stat_at(name, status)) return true;
      if (errno != ENOENT) return false;
      // The first miss reads the directory once; from then on every name is
      // resolved from that listing first, so a wrong-case area still costs
      // one query per entry.
      list();
      const std::string* on_disk = index_.resolve(name);
      return on_disk != nullptr && *on_disk != name &&
             stat_at(*on_disk, status);
    }
    const std::string* on_disk = index_.resolve(name);
    return on_disk ? stat_at(*on_disk, status) : stat_at(name, status);
  }

 private:
  bool stat_at(std::string_view name, FileStatus* status) {
    query_.assign(name);
    struct stat st;
    if (::fstatat(fd_, query_.c_str(), &st, 0) != 0) return false;
    status->size =
        S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    status->mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
  }

  void list() {
    listed_ = true;
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) index_.add(entry->d_name);
    ::closedir(dir);
    index_.seal();
  }

  int fd_;
  bool listed_ = false;
  CaseIndex index_;
  std::string query_;
};

#ifdef O_PATH
// Searching a directory needs no right to read it.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

}  // namespace

std::unique_ptr<ByteSource> PosixPlatform::open_input(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  have_input_ = true;
  input_device_ = st.st_dev;
  input_inode_ = st.st_ino;
  return std::make_unique<FdSource>(fd);
}

std::unique_ptr<ByteSink> PosixPlatform::create_output(const char* path) {
  // Opened without O_TRUNC: the list being read must be recognised before
  // anything of it is lost.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  const bool same =
      ::fstat(fd, &st) != 0 ||
      (have_input_ && st.st_dev == input_device_ && st.st_ino == input_inode_);
  if (same || (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FdSink>(fd);
}

std::unique_ptr<FileDirectory> PosixPlatform::open_directory(const char* path) {
  return std::make_unique<PosixDirectory>(::open(path, kDirectoryFlags));
}

void PosixPlatform::report(std::string_view message) {
  const char* p = message.data();
  std::size_t left = message.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to tell
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace areastamp
