// The two lists on POSIX systems: the input opened for reading, and the
// output written to a new file in its folder that is renamed over it once
// the run is complete, so that neither the list nor the last good output is
// ever cut, whatever the file system.
#include "posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "posix_cleanup.h"

namespace areastamp {

namespace {

// The path that open(2) would reach through the symbolic links of the last
// part, so that a link named as OUT stays a link and its file is replaced.
std::string follow_links(std::string path) {
  char target[PATH_MAX];
  for (int hop = 0; hop < 40; ++hop) {
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) break;
    const std::string_view to(target, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    if (to.front() == '/' || slash == std::string::npos)
      path.assign(to);
    else
      path.replace(slash + 1, std::string::npos, to);
  }
  return path;
}

// The folder and the last part of a path, "." for a bare name.
void split(const std::string& path, std::string* folder, std::string* name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder->assign(".");
    name->assign(path);
    return;
  }
  folder->assign(slash == 0 ? "/" : path.substr(0, slash));
  name->assign(path, slash + 1);
}

bool exists_at(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The same name with the case of each letter A to Z swapped.
std::string swapped_case(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// A name no other file in the folder has yet, made with O_EXCL so that
// nothing already there (a link, say) is ever followed or overwritten.
int make_new_file(int folder, char name[kTempSize + 1]) {
  static std::uint64_t state = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  state ^= static_cast<std::uint64_t>(now.tv_nsec) ^
           static_cast<std::uint64_t>(now.tv_sec) << 20 ^
           static_cast<std::uint64_t>(::getpid()) << 40;
  constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::memcpy(name, kTempPrefix, sizeof kTempPrefix - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // splitmix64: every attempt another name.
    std::uint64_t x = (state += 0x9e3779b97f4a7c15u);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    for (std::size_t i = sizeof kTempPrefix - 1; i < kTempSize; ++i, x /= 36)
      name[i] = kDigits[x % 36];
    name[kTempSize] = '\0';
    const int fd = ::openat(
        folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// A call whose failure changes nothing the run promises.
void as_far_as_allowed(int /*result*/) {}

// Flushes the new file to the disk but leaves it open, so that it can take
// OUT's place while still open (see PosixOutput::commit). Once it has
// taken OUT's place, a crash or a pulled USB stick cannot leave OUT empty.
class SyncedSink : public ByteSink {
 public:
  SyncedSink(int fd, std::unique_ptr<ByteSink> sink)
      : fd_(fd), sink_(std::move(sink)) {}
  IoResult write(const char* buffer, std::size_t size) override {
    return sink_->write(buffer, size);
  }
  bool close() override { return ::fsync(fd_) == 0 || errno == EINVAL; }
  // Closes the file itself; true when it is closed already.
  bool close_file() {
    if (!open_) return true;
    open_ = false;
    return sink_->close();
  }

 private:
  int fd_;
  bool open_ = true;
  std::unique_ptr<ByteSink> sink_;
};

class PosixOutput : public Output {
 public:
  ~PosixOutput() override {
    // Closed before it is removed: a share may not delete an open file.
    const bool made_new = temp_fd_ >= 0 || written_new_;
    sink_.reset();
    if (temp_fd_ >= 0) ::close(temp_fd_);
    if (made_new) {
      remove_until_gone(folder_, temp_);
      disarm_cleanup();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (folder_ >= 0) ::close(folder_);
  }

  bool open(const char* path, const PosixInput& list);

  const OutputFacts& facts() const override { return facts_; }

  ByteSink* begin() override {
    if (temp_fd_ >= 0) {
      auto sink =
          std::make_unique<SyncedSink>(temp_fd_, make_fd_sink(temp_fd_));
      new_file_ = sink.get();
      sink_ = std::move(sink);
      temp_fd_ = -1;
      written_new_ = true;
      return sink_.get();
    }
    // Written in place: a regular file is cut, and written from its start
    // even when its offset is shared with the caller (/dev/fd/N).
    if (regular_ &&
        (::ftruncate(out_fd_, 0) != 0 || ::lseek(out_fd_, 0, SEEK_SET) != 0))
      return nullptr;
    sink_ = make_fd_sink(out_fd_);
    out_fd_ = -1;
    return sink_.get();
  }

  // The new file takes OUT's place while still open: a mount that uploads
  // a file when it is closed (rclone) may otherwise upload it under its
  // first name as it is renamed. A share that renames no open file (Samba)
  // has it renamed once closed.
  bool commit() override {
    if (!written_new_) return true;
    const auto take_place = [this] {
      return ::renameat(folder_, temp_, folder_, name_.c_str()) == 0;
    };
    if (!take_place() && !(new_file_->close_file() && take_place()))
      return false;
    written_new_ = false;
    disarm_cleanup();
    return new_file_->close_file();
  }

 private:
  void probe(const PosixInput& list);

  OutputFacts facts_;
  std::string name_;  // OUT's last part, links followed
  int folder_ = -1;   // OUT's folder
  int out_fd_ = -1;   // OUT itself, when it exists or is written in place
  bool regular_ = false;
  int temp_fd_ = -1;  // the new file, until begin()
  bool written_new_ = false;
  char temp_[kTempSize + 1] = {};
  std::unique_ptr<ByteSink> sink_;
  SyncedSink* new_file_ = nullptr;  // sink_, when it is the new file
};

bool PosixOutput::open(const char* path, const PosixInput& list) {
  out_fd_ = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (out_fd_ >= 0) {
    if (::fstat(out_fd_, &st) != 0) return false;
    facts_.exists = true;
    facts_.stream = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    facts_.same_file = st.st_dev == list.device() && st.st_ino == list.inode();
    regular_ = S_ISREG(st.st_mode);
    // A FIFO, a terminal or /dev/stdout on a pipe is written in place.
    if (!regular_) return true;
  } else if (errno != ENOENT) {
    return false;  // a read-only file or a directory, say
  }
  const std::string real = follow_links(path);
  std::string folder;
  split(real, &folder, &name_);
  facts_.list_name = list.name();
  facts_.out_name = name_;
  // Where the links lead must be the file that was opened (not so for
  // /dev/fd/N of a deleted file, say); else OUT is written in place.
  struct stat at {};
  const bool replaceable =
      !name_.empty() &&
      (out_fd_ < 0 || (::stat(real.c_str(), &at) == 0 &&
                       at.st_dev == st.st_dev && at.st_ino == st.st_ino));
  if (replaceable) {
    folder_ = ::open(folder.c_str(), kFolderFlags);
    if (folder_ >= 0) temp_fd_ = make_new_file(folder_, temp_);
    // Only a folder that takes no new file from this user leaves OUT to be
    // written in place; any other failure (a limit on open files, a full
    // disk) would cut OUT before the run is known to succeed.
    if (temp_fd_ < 0 && errno != EACCES && errno != EPERM && errno != EROFS)
      return false;
    if (temp_fd_ >= 0) {
      arm_cleanup(temp_fd_, folder_, temp_);
      if (out_fd_ >= 0) {
        // The new file takes over OUT's owner, group and permissions, as
        // far as this user and the file system allow (FAT keeps none).
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
          as_far_as_allowed(::fchown(temp_fd_, st.st_uid, st.st_gid));
        as_far_as_allowed(::fchmod(temp_fd_, st.st_mode & 07777));
        ::close(out_fd_);
        out_fd_ = -1;
      }
    }
  }
  if (out_fd_ < 0 && temp_fd_ < 0) {
    // A new OUT where no other new file can be made: made in place.
    out_fd_ =
        ::open(real.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (out_fd_ < 0) return false;
    if (::fstat(out_fd_, &st) == 0) regular_ = S_ISREG(st.st_mode);
  }
  probe(list);
  return true;
}

// Whether OUT's folder is the list's. A new file of the run's own that the
// list's folder shows tells it whatever numbers the file system gives (a
// FUSE or network mount, the same folder mounted twice); its name in the
// other case tells whether the folder finds names whatever their case.
void PosixOutput::probe(const PosixInput& list) {
  const int list_folder = list.folder();
  if (list_folder < 0 || folder_ < 0) return;
  if (temp_fd_ >= 0) {
    facts_.same_folder = exists_at(list_folder, temp_);
    facts_.folds_case = facts_.same_folder &&
                        exists_at(list_folder, swapped_case(temp_).c_str());
    return;
  }
  // Written in place: only the folders' numbers and the list's own name in
  // the other case are left to tell.
  struct stat a, b;
  facts_.same_folder = ::fstat(list_folder, &a) == 0 &&
                       ::fstat(folder_, &b) == 0 && a.st_dev == b.st_dev &&
                       a.st_ino == b.st_ino;
  const std::string other = swapped_case(list.name());
  facts_.folds_case = facts_.same_folder && other != list.name() &&
                      exists_at(list_folder, other.c_str());
}

}  // namespace

PosixInput::~PosixInput() {
  if (folder_ >= 0) ::close(folder_);
}

std::unique_ptr<PosixInput> PosixInput::open(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<PosixInput> input(new PosixInput(make_fd_source(fd)));
  input->device_ = st.st_dev;
  input->inode_ = st.st_ino;
  if (S_ISREG(st.st_mode)) {
    std::string folder;
    split(follow_links(path), &folder, &input->name_);
    input->folder_ = ::open(folder.c_str(), kFolderFlags);
  }
  return input;
}

std::unique_ptr<Output> open_posix_output(const char* path,
                                          const PosixInput& list) {
  auto output = std::make_unique<PosixOutput>();
  if (!output->open(path, list)) return nullptr;
  return output;
}

}  // namespace areastamp
