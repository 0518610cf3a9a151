// The two lists on POSIX systems: the input opened for reading, and OUT
// and the run's new file beside it as the output's rules (output.h) use
// them, through descriptors: the new file private to this user until it
// is complete and takes OUT's place with OUT's rights.
#include "posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "new_file.h"
#include "output.h"
#include "posix_attributes.h"
#include "posix_cleanup.h"
#include "posix_fs.h"
#include "posix_io.h"
#include "posix_new_file.h"
#include "posix_resolve.h"

namespace areastamp {

void (*posix_output_step)(const char* step) = nullptr;

namespace {

void step(const char* name) {
  if (posix_output_step != nullptr) posix_output_step(name);
}

bool unsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

Made made_of(bool made, Made otherwise) {
  if (made) return Made::done;
  return errno == EEXIST ? Made::taken : otherwise;
}

// OUT and the run's new file in its folder, through descriptors.
class PosixFiles : public OutputFiles {
 public:
  PosixFiles(OutTarget out, const PosixInput& list)
      : out_(std::move(out)), list_(list) {
    // Read before any thread runs: umask(2) only sets it.
    umask_ = ::umask(0);
    ::umask(umask_);
  }
  ~PosixFiles() override {
    sink_.reset();
    if (pending_) {
      // Closed before it is removed: a share may not delete an open file.
      new_.reset();
      remove_until_gone(out_.folder.get(), name_);
      disarm_pending_output();
    }
  }

  bool folder_keeps_its_names() override {
    return areastamp::folder_keeps_its_names(out_.folder.get());
  }
  Made make_unnamed(bool new_out) override {
    new_ = areastamp::make_unnamed(out_.folder.get(), new_out ? 0666 : 0600);
    if (new_) return Made::done;
    return unsupported(errno) ? Made::unsupported
           : refused(errno)   ? Made::refused
                              : Made::failed;
  }
  Made make_named(const char* name) override {
    new_ = areastamp::make_named(out_.folder.get(), name);
    if (!new_)
      return made_of(false, refused(errno) ? Made::refused : Made::failed);
    keep_name(name);
    return Made::done;
  }
  Made name_unnamed(const char* name) override {
    // Armed first, so that no signal can leave the name behind.
    arm_pending_output(out_.folder.get(), name, new_.get());
    if (link_unnamed(new_.get(), out_.folder.get(), name)) {
      keep_name(name);
      return Made::done;
    }
    const int error = errno;
    disarm_pending_output();
    errno = error;
    return made_of(false, Made::failed);
  }
  bool create_out() override {
    out_.file.reset(retry([this] {
      return ::openat(
          out_.folder.get(), out_.name.c_str(),
          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
          0666);
    }));
    return out_.file && ::fstat(out_.file.get(), &out_.st) == 0;
  }
  void probe(const char* named, OutputFacts* facts) override;
  // Where the system gives unnamed files (local file systems), OUT is
  // known not to be the list by its numbers, which hold there. On a mount
  // or share a hard link to the list looks like any other file. Systems
  // without unnamed files say nothing of their mounts by it.
  bool may_copy_into_out(bool unnamed) const override {
#if defined(O_TMPFILE)
    return unnamed;
#else
    (void)unnamed;
    return true;
#endif
  }

  ByteSink* fresh_sink() override {
    sink_ = make_synced_sink(new_.get());
    return sink_.get();
  }
  ByteSink* out_sink(bool cut) override {
    if (cut && (::ftruncate(out_.file.get(), 0) != 0 ||
                ::lseek(out_.file.get(), 0, SEEK_SET) != 0))
      return nullptr;
    sink_ = make_fd_sink(std::move(out_.file));
    return sink_.get();
  }

  // The extended attributes of a mount or share are the server's to keep.
  bool carry_rights(bool unnamed) override {
    return copy_attributes(out_.file.get(), out_.st, new_.get(),
                           may_copy_into_out(unnamed));
  }
  // A named new file had to be kept to this user until now. A file system
  // that keeps no permissions (FAT) may refuse the call.
  void give_new_rights() override {
    (void)::fchmod(new_.get(), 0666 & ~umask_);
  }
  bool still_out() override {
    step("commit");
    struct stat now;
    return ::fstatat(out_.folder.get(), out_.name.c_str(), &now,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
           same_object(now, out_.st);
  }
  // The new file takes OUT's place while still open: a mount that uploads
  // a file when it is closed (rclone) may otherwise upload it under its
  // first name as it is renamed. A share that renames no open file
  // (Samba) has it renamed once closed, and renames nothing over an open
  // OUT.
  Made rename(bool replace) override {
    if (replace)
      out_.file.reset();
    else
      step("commit");
    const auto take_place = [&] {
      return rename_at(out_.folder.get(), name_, out_.name.c_str(), replace);
    };
    int error = take_place();
    if (error != 0 && error != EEXIST && error != ENOTSUP && new_.reset())
      error = take_place();
    if (error != 0) {
      errno = error;
      return error == EEXIST    ? Made::taken
             : error == ENOTSUP ? Made::unsupported
                                : Made::failed;
    }
    pending_ = false;
    disarm_pending_output();
    return Made::done;
  }
  Made link_as_out() override {
    step("commit");
    return made_of(
        link_unnamed(new_.get(), out_.folder.get(), out_.name.c_str()),
        Made::failed);
  }
  void discard_out() override {
    struct stat now;
    if (::fstatat(out_.folder.get(), out_.name.c_str(), &now,
                  AT_SYMLINK_NOFOLLOW) == 0 &&
        same_object(now, out_.st))
      (void)::unlinkat(out_.folder.get(), out_.name.c_str(), 0);
  }
  bool finish(Which file) override;

  bool reopen_out() override { return static_cast<bool>(out_.file); }
  bool length(Which file, std::int64_t* length) override {
    struct stat st;
    if (::fstat(fd(file), &st) != 0) return false;
    *length = st.st_size;
    return true;
  }
  std::int64_t read_at(Which file, char* buffer, std::size_t size,
                       std::int64_t at) override {
    return retry([&] {
      return ::pread(fd(file), buffer, size, static_cast<off_t>(at));
    });
  }
  bool write_at(Which file, const char* data, std::size_t size,
                std::int64_t at) override {
    for (std::size_t done = 0; done < size;) {
      const ssize_t w = retry([&] {
        return ::pwrite(fd(file), data + done, size - done,
                        static_cast<off_t>(at) + static_cast<off_t>(done));
      });
      if (w <= 0) return false;
      done += static_cast<std::size_t>(w);
    }
    return true;
  }
  bool set_length(Which file, std::int64_t length) override {
    return ::ftruncate(fd(file), static_cast<off_t>(length)) == 0;
  }
  bool sync(Which file) override {
    return ::fsync(fd(file)) == 0 || errno == EINVAL;
  }

 private:
  int fd(Which file) const {
    return file == Which::out ? out_.file.get() : new_.get();
  }
  void keep_name(const char* name) {
    std::memcpy(name_, name, sizeof name_);
    if (!pending_) arm_pending_output(out_.folder.get(), name_, new_.get());
    pending_ = true;
  }

  OutTarget out_;
  const PosixInput& list_;
  UniqueFd new_;
  char name_[kNewNameSize + 1] = {};  // the new file's name, when it has one
  bool pending_ = false;              // name_ is in the folder, the run's own
  mode_t umask_ = 022;
  std::unique_ptr<ByteSink> sink_;
};

// Whether OUT's folder is the list's. A new file of the run's own that the
// list's folder shows tells it whatever numbers the file system gives (a
// FUSE or network mount, the same folder mounted twice); its name in the
// other case tells whether the folder finds names whatever their case.
// Unnamed files are had only where the numbers hold.
void PosixFiles::probe(const char* named, OutputFacts* facts) {
  const int list_folder = list_.folder();
  if (list_folder < 0 || !out_.folder) return;
  const std::string name = named != nullptr ? named : "";
  struct stat a, b;
  const bool same_by_identity = ::fstat(list_folder, &a) == 0 &&
                                ::fstat(out_.folder.get(), &b) == 0 &&
                                same_object(a, b);
  probe_folders(
      named != nullptr ? &name : nullptr, list_.name(), same_by_identity,
      [list_folder](const std::string& entry) {
        return exists_at(list_folder, entry.c_str());
      },
      facts);
}

// The file closed, and the folder that now names the new file flushed, so
// that a power cut after the run cannot give the old OUT back.
bool PosixFiles::finish(Which file) {
  if (file == Which::out) return out_.file.reset();
  const bool closed = new_.reset();
  const UniqueFd folder(
      retry([this] { return reopen_folder(out_.folder.get()); }));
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
  OutTarget out;
  OutputFacts facts;
  OutKind kind = OutKind::absent;
  // One of this process's own descriptors is written through, where it
  // stands and as it was opened (appending, say), never replaced.
  if (const int fd = own_descriptor(path); fd >= 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return nullptr;
    out.file.reset(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    if (!out.file || ::fstat(out.file.get(), &out.st) != 0) return nullptr;
    kind = OutKind::stream;
  } else if (const int error = resolve_output(path, &out); error != 0) {
    errno = error;
    return nullptr;
  }
  const struct stat& st = out.st;
  if (out.file) {
    facts.exists = true;
    facts.stream = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    facts.same_file = st.st_dev == list.device() && st.st_ino == list.inode();
    // A FIFO, a terminal or a descriptor handed down is written in place.
    if (kind != OutKind::stream)
      kind = S_ISREG(st.st_mode) ? OutKind::regular : OutKind::stream;
  }
  if (kind != OutKind::stream) {
    facts.list_name = list.name();
    facts.out_name = out.name;
    step("resolved");
  }
  return make_output(std::make_unique<PosixFiles>(std::move(out), list), kind,
                     std::move(facts), new_name_seed());
}

std::unique_ptr<Output> PosixInput::open_output(const char* path) const {
  return open_posix_output(path, *this);
}

}  // namespace areastamp
