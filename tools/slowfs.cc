// A read-only mirror of a directory that answers every LOOKUP and GETATTR
// only after a set delay, like a network mount that caches nothing. The
// benchmarks use it to see how well a run overlaps its status queries, the
// mount tests to have a run still busy when a signal comes.
//
//   slowfs BACKING MOUNTPOINT DELAY_US [THREADS]
//
// It stays in the foreground and unmounts on SIGTERM or SIGINT. SIGUSR1
// prints the request counts since the last SIGUSR1 on stderr, as one line
// "slowfs: lookups L getattrs G peak P lookup-peak Q", and starts them anew.
#define FUSE_USE_VERSION 314
#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace {

// A file or directory the kernel knows, named by its path in the backing
// directory. Nodes are kept for the life of the mount: an area has few.
struct Node {
  std::string path;
};

int backing_fd = -1;
long delay_us = 0;
Node root_node{"."};
std::mutex nodes_mutex;
std::map<std::pair<dev_t, ino_t>, Node*> nodes;

std::atomic<unsigned long> lookups{0};
std::atomic<unsigned long> getattrs{0};
std::atomic<long> in_flight{0};
std::atomic<long> peak{0};
std::atomic<long> lookups_in_flight{0};
std::atomic<long> lookup_peak{0};

void raise_to(std::atomic<long>& top, long value) {
  long seen = top.load();
  while (value > seen && !top.compare_exchange_weak(seen, value)) {
  }
}

// Counts a slow request for as long as it lasts and holds it for the delay.
class SlowRequest {
 public:
  explicit SlowRequest(bool lookup) : lookup_(lookup) {
    (lookup ? lookups : getattrs)++;
    raise_to(peak, ++in_flight);
    if (lookup) raise_to(lookup_peak, ++lookups_in_flight);
    if (delay_us > 0) {
      const timespec wait{delay_us / 1000000, (delay_us % 1000000) * 1000};
      clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, nullptr);
    }
  }
  ~SlowRequest() {
    --in_flight;
    if (lookup_) --lookups_in_flight;
  }

 private:
  bool lookup_;
};

Node* node_of(fuse_ino_t ino) {
  return ino == FUSE_ROOT_ID ? &root_node : reinterpret_cast<Node*>(ino);
}

fuse_ino_t id_of(Node* node) {
  return node == &root_node ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(node);
}

// The one node for a backing file, made on its first lookup.
Node* node_for(const struct stat& st, const std::string& path) {
  std::lock_guard<std::mutex> hold(nodes_mutex);
  Node*& node = nodes[{st.st_dev, st.st_ino}];
  if (node == nullptr) node = new Node{path};
  return node;
}

std::string child_path(fuse_ino_t parent, const char* name) {
  const Node* dir = node_of(parent);
  return dir == &root_node ? std::string(name) : dir->path + "/" + name;
}

std::atomic<bool> parallel_offered{false};
std::atomic<std::uint64_t> init_unique{0};

void on_init(void*, fuse_conn_info* conn) {
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) {
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    parallel_offered = true;
  } else {
    std::fprintf(stderr,
                 "slowfs: the kernel offers no parallel lookups in one "
                 "directory\n");
  }
}

// libfuse 3.14 takes FUSE_CAP_PARALLEL_DIROPS into want but never passes it
// on to the kernel, which then takes lookups in one directory one at a
// time. So the device is read and written here, and the INIT reply gets the
// flag on its way out.
ssize_t device_read(int fd, void* buffer, size_t size, void*) {
  const ssize_t n = read(fd, buffer, size);
  if (n >= static_cast<ssize_t>(sizeof(fuse_in_header))) {
    const auto* in = static_cast<const fuse_in_header*>(buffer);
    if (in->opcode == FUSE_INIT) init_unique = in->unique;
  }
  return n;
}

ssize_t device_writev(int fd, iovec* iov, int count, void*) {
  if (count >= 2 && iov[0].iov_len == sizeof(fuse_out_header) &&
      iov[1].iov_len >= offsetof(fuse_init_out, flags) + sizeof(uint32_t)) {
    const auto* out = static_cast<const fuse_out_header*>(iov[0].iov_base);
    if (out->error == 0 && out->unique != 0 && out->unique == init_unique &&
        parallel_offered) {
      static_cast<fuse_init_out*>(iov[1].iov_base)->flags |=
          FUSE_PARALLEL_DIROPS;
      init_unique = 0;
    }
  }
  return writev(fd, iov, count);
}

void on_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  SlowRequest slow(true);
  const std::string path = child_path(parent, name);
  fuse_entry_param e{};
  if (fstatat(backing_fd, path.c_str(), &e.attr, AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  // Timeouts of 0: every later query comes back here.
  e.ino = id_of(node_for(e.attr, path));
  e.attr_timeout = 0;
  e.entry_timeout = 0;
  fuse_reply_entry(req, &e);
}

void on_forget(fuse_req_t req, fuse_ino_t, uint64_t) { fuse_reply_none(req); }

void on_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info*) {
  SlowRequest slow(false);
  struct stat st;
  if (fstatat(backing_fd, node_of(ino)->path.c_str(), &st,
              AT_SYMLINK_NOFOLLOW) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_attr(req, &st, 0);
}

void on_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  const int fd = openat(backing_fd, node_of(ino)->path.c_str(),
                        O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fi->fh = static_cast<uint64_t>(fd);
  fuse_reply_open(req, fi);
}

void on_read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
             fuse_file_info* fi) {
  char* data = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (data == nullptr) {
    fuse_reply_err(req, ENOMEM);
    return;
  }
  const ssize_t n = pread(static_cast<int>(fi->fh), data, size, offset);
  if (n < 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_buf(req, data, static_cast<size_t>(n));
  std::free(data);
}

void on_release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  close(static_cast<int>(fi->fh));
  fuse_reply_err(req, 0);
}

void on_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  const int fd = openat(backing_fd, node_of(ino)->path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    if (fd >= 0) close(fd);
    fuse_reply_err(req, error);
    return;
  }
  fi->fh = reinterpret_cast<uint64_t>(dir);
  fuse_reply_open(req, fi);
}

void on_readdir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset,
                fuse_file_info* fi) {
  DIR* dir = reinterpret_cast<DIR*>(fi->fh);
  // The kernel asks for one offset after another; a new one means a seek.
  if (offset != telldir(dir)) seekdir(dir, offset);
  std::string buffer(size, '\0');
  size_t used = 0;
  for (;;) {
    const long before = telldir(dir);
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    struct stat st {};
    st.st_ino = entry->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    const size_t n = fuse_add_direntry(req, &buffer[used], size - used,
                                       entry->d_name, &st, telldir(dir));
    if (n > size - used) {
      seekdir(dir, before);  // does not fit: the next call starts here
      break;
    }
    used += n;
  }
  if (errno != 0 && used == 0)
    fuse_reply_err(req, errno);
  else
    fuse_reply_buf(req, buffer.data(), used);
}

void on_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  closedir(reinterpret_cast<DIR*>(fi->fh));
  fuse_reply_err(req, 0);
}

// Appends n in decimal; safe in a signal handler.
char* put_number(char* p, unsigned long n) {
  char digits[24];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k > 0) *p++ = digits[--k];
  return p;
}

char* put_text(char* p, const char* text) {
  while (*text != '\0') *p++ = *text++;
  return p;
}

void report_counts() {
  char line[160];
  char* p = put_text(line, "slowfs: lookups ");
  p = put_number(p, lookups.exchange(0));
  p = put_text(p, " getattrs ");
  p = put_number(p, getattrs.exchange(0));
  p = put_text(p, " peak ");
  p = put_number(p, static_cast<unsigned long>(peak.exchange(in_flight)));
  p = put_text(p, " lookup-peak ");
  p = put_number(
      p, static_cast<unsigned long>(lookup_peak.exchange(lookups_in_flight)));
  *p++ = '\n';
  const ssize_t ignored =
      write(STDERR_FILENO, line, static_cast<size_t>(p - line));
  (void)ignored;
}

void on_usr1(int) { report_counts(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr,
                 "usage: slowfs BACKING MOUNTPOINT DELAY_US [THREADS]\n");
    return 2;
  }
  delay_us = std::strtol(argv[3], nullptr, 10);
  const long threads = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 256;
  if (delay_us < 0 || threads < 1) {
    std::fprintf(stderr, "slowfs: bad delay or thread count\n");
    return 2;
  }
  backing_fd = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (backing_fd < 0) {
    std::fprintf(stderr, "slowfs: cannot open '%s'\n", argv[1]);
    return 1;
  }
  // The default timer slack of 50 us would stretch short delays; worker
  // threads inherit this.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  struct sigaction usr1 {};
  usr1.sa_handler = on_usr1;
  usr1.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &usr1, nullptr);

  fuse_lowlevel_ops ops{};
  ops.init = on_init;
  ops.lookup = on_lookup;
  ops.forget = on_forget;
  ops.getattr = on_getattr;
  ops.open = on_open;
  ops.read = on_read;
  ops.release = on_release;
  ops.opendir = on_opendir;
  ops.readdir = on_readdir;
  ops.releasedir = on_releasedir;

  char program[] = "slowfs";
  char dash_o[] = "-o";
  char options[] = "ro,fsname=slowfs,subtype=slowfs";
  char* fuse_argv[] = {program, dash_o, options};
  fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, nullptr);
  if (se == nullptr) return 1;
  // libfuse leaves a signal alone that is ignored, as SIGINT is for a
  // background job of a script; the mount must still end on it.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  int status = 1;
  if (fuse_set_signal_handlers(se) == 0) {
    fuse_custom_io io{};
    io.read = device_read;
    io.writev = device_writev;
    if (fuse_session_mount(se, argv[2]) == 0 &&
        fuse_session_custom_io(se, &io, fuse_session_fd(se)) == 0) {
      fuse_loop_config* config = fuse_loop_cfg_create();
      // Enough workers for every request the kernel may have in flight,
      // kept alive between bursts.
      fuse_loop_cfg_set_max_threads(config, static_cast<unsigned>(threads));
      fuse_loop_cfg_set_idle_threads(config, static_cast<unsigned>(threads));
      // The loop gives the number of the signal that ended it.
      const int ended = fuse_session_loop_mt(se, config);
      status = ended == 0 || ended == SIGTERM || ended == SIGINT ? 0 : 1;
      fuse_loop_cfg_destroy(config);
      fuse_session_unmount(se);
    }
    fuse_remove_signal_handlers(se);
  }
  fuse_session_destroy(se);
  report_counts();
  return status;
}
