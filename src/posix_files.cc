// The two lists on POSIX systems: the input opened for reading, and the
// output written to a new file in OUT's folder, private to this user until
// it is complete, that then takes OUT's place with OUT's rights, so that
// neither the list nor the last good output is ever cut.
#include "posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "new_file.h"
#include "posix_attributes.h"
#include "posix_cleanup.h"
#include "posix_io.h"
#include "posix_new_file.h"
#include "posix_resolve.h"

namespace areastamp {

void (*posix_output_step)(const char* step) = nullptr;

namespace {

void step(const char* name) {
  if (posix_output_step != nullptr) posix_output_step(name);
}

bool exists_at(int folder, const char* name) {
  struct stat st;
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class PosixOutput : public Output {
 public:
  ~PosixOutput() override {
    sink_.reset();
    if (pending_) {
      // Closed before it is removed: a share may not delete an open file.
      new_.reset();
      remove_until_gone(out_.folder.get(), temp_);
      disarm_pending_output();
    }
  }

  bool open(const char* path, const PosixInput& list);
  const OutputFacts& facts() const override { return facts_; }
  ByteSink* begin() override;
  bool commit() override;

 private:
  // How the list is written: into OUT itself, or to a new file that has no
  // name until it takes OUT's place, or one named in OUT's folder.
  enum class Mode { in_place, unnamed, named };

  void probe(const PosixInput& list);
  bool make_new_file();
  bool name_unnamed();
  bool write_into_out();
  bool finish();

  OutputFacts facts_;
  OutTarget out_;
  Mode mode_ = Mode::in_place;
  bool regular_ = false;      // OUT is a regular file
  bool handed_down_ = false;  // OUT is a descriptor the caller handed down
  UniqueFd new_;
  char temp_[kNewNameSize + 1] = {};  // the new file's name, when it has one
  bool pending_ = false;              // temp_ is in the folder, the run's own
  mode_t umask_ = 022;
  std::unique_ptr<ByteSink> sink_;
};

bool PosixOutput::open(const char* path, const PosixInput& list) {
  // One of this process's own descriptors is written through, where it
  // stands and as it was opened (appending, say), never replaced.
  if (const int fd = own_descriptor(path); fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return false;
    out_.file.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!out_.file || ::fstat(out_.file.get(), &out_.st) != 0) return false;
    handed_down_ = true;
  } else if (const int error = resolve_output(path, &out_); error != 0) {
    errno = error;
    return false;
  }
  const struct stat& st = out_.st;
  if (out_.file) {
    facts_.exists = true;
    facts_.stream = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    facts_.same_file = st.st_dev == list.device() && st.st_ino == list.inode();
    regular_ = S_ISREG(st.st_mode);
    // A FIFO, a terminal or a descriptor handed down is written in place.
    if (!regular_ || handed_down_) return true;
  }
  facts_.list_name = list.name();
  facts_.out_name = out_.name;
  step("resolved");
  // Read before any thread runs: umask(2) only sets it.
  umask_ = ::umask(0);
  ::umask(umask_);
  // A folder that lets no name go (chattr +a) has OUT written in place, as
  // it always was.
  if (!(out_.file && folder_keeps_its_names(out_.folder.get())) &&
      !make_new_file())
    return false;
  // OUT may be cut where it is written in place, now or at the end (see
  // commit()); a named new file only ever replaces it.
  facts_.may_be_cut = regular_ && out_.file && mode_ != Mode::named;
  if (!out_.file && mode_ == Mode::in_place) {
    // A new OUT where no other new file can be made: made in place, and
    // never over what appeared there meanwhile.
    out_.file.reset(retry([this] {
      return ::openat(
          out_.folder.get(), out_.name.c_str(),
          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
          0666);
    }));
    if (!out_.file) return false;
    regular_ = true;
  }
  probe(list);
  return true;
}

// False only where the run cannot go on: a folder that takes no new file
// from this user leaves OUT to be written in place, but any other failure
// (a limit on open files, a full disk) would cut OUT before the run is
// known to succeed.
bool PosixOutput::make_new_file() {
  const int folder = out_.folder.get();
  new_ = make_unnamed(folder, out_.file ? 0600 : 0666);
  if (new_) {
    mode_ = Mode::unnamed;
    return true;
  }
  // No unnamed files here (FUSE, network shares, an old kernel).
  if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    new_ = make_named(folder, temp_);
    if (new_) {
      mode_ = Mode::named;
      pending_ = true;
      arm_pending_output(folder, temp_, new_.get());
      return true;
    }
  }
  return errno == EACCES || errno == EPERM || errno == EROFS;
}

// Whether OUT's folder is the list's. A new file of the run's own that the
// list's folder shows tells it whatever numbers the file system gives (a
// FUSE or network mount, the same folder mounted twice); its name in the
// other case tells whether the folder finds names whatever their case.
// Unnamed files are had only where the numbers hold.
void PosixOutput::probe(const PosixInput& list) {
  const int list_folder = list.folder();
  if (list_folder < 0 || !out_.folder) return;
  const std::string named = mode_ == Mode::named ? temp_ : "";
  struct stat a, b;
  const bool same_by_identity = ::fstat(list_folder, &a) == 0 &&
                                ::fstat(out_.folder.get(), &b) == 0 &&
                                same_object(a, b);
  probe_folders(
      mode_ == Mode::named ? &named : nullptr, list.name(), same_by_identity,
      [list_folder](const std::string& name) {
        return exists_at(list_folder, name.c_str());
      },
      &facts_);
}

ByteSink* PosixOutput::begin() {
  if (mode_ != Mode::in_place) {
    sink_ = make_synced_sink(new_.get());
    return sink_.get();
  }
  // Written in place: a regular file of the run's own opening is cut; one
  // handed down is written where it stands.
  if (regular_ && !handed_down_ &&
      (::ftruncate(out_.file.get(), 0) != 0 ||
       ::lseek(out_.file.get(), 0, SEEK_SET) != 0))
    return nullptr;
  sink_ = make_fd_sink(std::move(out_.file));
  return sink_.get();
}

// The new file takes OUT's place while still open: a mount that uploads
// a file when it is closed (rclone) may otherwise upload it under its
// first name as it is renamed. A share that renames no open file (Samba)
// has it renamed once closed.
bool PosixOutput::commit() {
  if (mode_ == Mode::in_place) return true;
  step("commit");
  const int folder = out_.folder.get();
  const bool replace = static_cast<bool>(out_.file);  // else a new OUT
  if (replace) {
    // OUT's name must still be the file checked, and the new file must
    // have all OUT has; where it cannot, OUT is written in place.
    struct stat now;
    if (::fstatat(folder, out_.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_object(now, out_.st))
      return false;
    // Where the system gives unnamed files (local file systems), OUT is
    // known not to be the list by its numbers, which hold there. On a
    // mount or share a hard link to the list looks like any other file,
    // and its extended attributes are the server's to keep: OUT is only
    // ever replaced there, with what the share keeps of its rights.
    const bool local = mode_ == Mode::unnamed;
    if (!copy_attributes(out_.file.get(), out_.st, new_.get(), local) && local)
      return write_into_out();
    // A share renames nothing over an open file (Samba).
    out_.file.reset();
  }
  // A new OUT gets the rights any new file gets; a named new file had to
  // be kept to this user until now.
  // A file system that keeps no permissions (FAT) may refuse the call.
  if (!replace && mode_ == Mode::named)
    (void)::fchmod(new_.get(), 0666 & ~umask_);
  if (mode_ == Mode::unnamed) {
    if (!replace)
      return link_unnamed(new_.get(), folder, out_.name.c_str()) && finish();
    if (!name_unnamed()) return false;
  }
  const auto take_place = [&] {
    return rename_at(folder, temp_, out_.name.c_str(), replace);
  };
  if (!take_place() && !(new_.reset() && take_place())) return false;
  pending_ = false;
  disarm_pending_output();
  return finish();
}

// An unnamed new file named beside OUT, to be renamed over it: Linux has
// no call that links a file over another.
bool PosixOutput::name_unnamed() {
  const int folder = out_.folder.get();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fresh_name(temp_);
    // Armed first, so that no signal can leave the name behind.
    arm_pending_output(folder, temp_, new_.get());
    if (link_unnamed(new_.get(), folder, temp_)) {
      pending_ = true;
      mode_ = Mode::named;
      return true;
    }
    const int error = errno;
    disarm_pending_output();
    if (error != EEXIST) return false;
  }
  return false;
}

// Bytes begin to end of from written into to at the same offsets.
bool copy_range(int from, int to, off_t begin, off_t end) {
  std::vector<char> buffer(std::size_t{1} << 16);
  for (off_t at = begin; at < end;) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<off_t>(end - at, static_cast<off_t>(buffer.size())));
    const ssize_t n =
        retry([&] { return ::pread(from, buffer.data(), want, at); });
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = retry([&] {
        return ::pwrite(to, buffer.data() + done,
                        static_cast<std::size_t>(n - done), at + done);
      });
      if (w <= 0) return false;
      done += w;
    }
    at += n;
  }
  return true;
}

// The complete list copied from the new file into OUT, which keeps
// everything it has. The part past OUT's end goes first: where the disk
// fills, OUT is cut back to its old length, whole, before a byte of it
// was overwritten.
bool PosixOutput::write_into_out() {
  const int out = out_.file.get();
  struct stat was, made;
  if (::fstat(out, &was) != 0 || ::fstat(new_.get(), &made) != 0) return false;
  if (made.st_size > was.st_size &&
      !copy_range(new_.get(), out, was.st_size, made.st_size)) {
    (void)::ftruncate(out, was.st_size);
    return false;
  }
  if (!copy_range(new_.get(), out, 0, std::min(was.st_size, made.st_size)) ||
      ::ftruncate(out, made.st_size) != 0)
    return false;
  return (::fsync(out) == 0 || errno == EINVAL) && out_.file.reset();
}

// The new file closed, and the folder that now names it flushed, so that
// a power cut after the run cannot give the old OUT back.
bool PosixOutput::finish() {
  const bool closed = new_.reset();
  const UniqueFd folder(retry([this] {
    return ::openat(out_.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }));
  // A folder that may only be searched cannot be opened to flush it.
  const bool synced = !folder || ::fsync(folder.get()) == 0 ||
                      errno == EINVAL || errno == ENOSYS || errno == ENOTSUP;
  return closed && synced;
}

}  // namespace

std::unique_ptr<PosixInput> PosixInput::open(const char* path) {
  WalkEnd end;
  UniqueFd fd;
  if (own_descriptor(path) >= 0) {
    // One of this process's own descriptors, opened anew as the shell's
    // "<" opens it; its walk only finds the folder of a regular list.
    fd.reset(retry(
        [path] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (walk_path(AT_FDCWD, path, &end) != 0) end.folder.reset();
  } else if (walk_path(AT_FDCWD, path, &end) == 0) {
    fd = open_list(end);
  }
  if (!fd) return nullptr;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
  std::unique_ptr<PosixInput> input(
      new PosixInput(make_fd_source(std::move(fd))));
  input->device_ = st.st_dev;
  input->inode_ = st.st_ino;
  if (S_ISREG(st.st_mode) && end.folder && same_object(st, end.st)) {
    input->folder_ = std::move(end.folder);
    input->name_ = std::move(end.name);
  }
  return input;
}

std::unique_ptr<Output> open_posix_output(const char* path,
                                          const PosixInput& list) {
  auto output = std::make_unique<PosixOutput>();
  if (!output->open(path, list)) return nullptr;
  return output;
}

std::unique_ptr<Output> PosixInput::open_output(const char* path) const {
  return open_posix_output(path, *this);
}

}  // namespace areastamp
