// Times areastamp against the lean yardstick on a synthetic area, on all
// processors and on one or two, over an upper-case area, and behind a slow
// FUSE mount; takes their peak memory; prints one Markdown table.
//
//   areastamp_bench AREASTAMP YARDSTICK [--only local,write,memory,fuse]
//       [--runs N] [--fuse-runs N] [--lines N] [--big N] [--fuse-lines N]
//       [--case-names N] [--slowfs PATH] [--before AREASTAMP]
//       [--out-dir DIR]
//
// The rows against the yardstick run it twice: as it is, and flushing its
// output the way a safe replace must (--flush), so that the cost of the
// flushes and the program's own margin show apart. --before runs an
// earlier build of areastamp in turn with the others and gives each of
// those rows a twin for it. --out-dir writes the outputs elsewhere (a USB
// stick's file system, a mount) while the lists and areas stay in TMPDIR.
//
// Each pair of commands runs alternately after a warm-up of each, the
// median of each is taken, and both outputs must be the same bytes. The
// outputs' file system is written back between runs, so that no run waits
// for the write-back of the one before.
// Progress goes to stderr, the table to stdout.
#include <fcntl.h>
#include <ftw.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench_area.h"

namespace {

using areastamp::bench::BenchFile;
using areastamp::bench::ListMaker;

using Command = std::vector<std::string>;

// What must be undone however the run ends.
std::string work_dir;
std::string mount_dir;
pid_t slowfs_pid = -1;
volatile sig_atomic_t stop_signal = 0;
volatile pid_t child_pid = -1;
// The outputs' file system, written back after each run and before the
// next, untimed, so that no run waits for the one before it.
int outputs_fd = -1;

void unmount_slowfs();

// FTW_DEPTH visits the contents of a folder before the folder itself, so each folder is already
// empty when it is removed. FTW_PHYS keeps the walk from following symbolic links out of the tree.
void remove_tree(const std::string& dir) {
  // FTW_MOUNT: never walk into a mount that is still there.
  nftw(
      dir.c_str(),
      [](const char* path, const struct stat*, int, FTW*) {
        // The result is ignored and 0 returned, so one entry that cannot be removed does not end
        // the walk.
        std::remove(path);
        return 0;
      },
      64, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Unmounts before deleting, since the mount point lies inside the work folder. Both steps clear
// their global before doing the work, so a second call finds nothing left to do.
void cleanup() {
  if (slowfs_pid > 0) unmount_slowfs();
  if (!work_dir.empty()) {
    const std::string dir = work_dir;
    work_dir.clear();
    remove_tree(dir);
  }
}

// Calls cleanup itself because std::exit does not run destructors of automatic objects and nothing
// else here is registered to tidy up. Forked children must use _exit instead, or they would delete
// the parent's work folder.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "areastamp_bench: %s\n", what.c_str());
  cleanup();
  std::exit(1);
}

// Does only what a signal handler may do: sets a flag and passes the stop on to the running
// command. Deleting files here would not be async-signal-safe, so that waits for check_stop.
void on_stop(int sig) {
  stop_signal = sig;
  if (child_pid > 0) kill(child_pid, SIGTERM);
}

void check_stop() {
  if (stop_signal != 0) die("stopped by a signal");
}

// The monotonic clock does not jump when the wall clock is set, so the difference of two readings
// is a valid duration.
double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void make_area(const std::string& dir, const std::vector<BenchFile>& files,
               bool upper) {
  // An existing folder is an error too, so each area starts empty and holds just the names given.
  if (mkdir(dir.c_str(), 0755) != 0) die("cannot make " + dir);
  for (const BenchFile& f : files) {
    std::string name = f.name;
    if (!upper)
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sparse: the size is set, no blocks are written.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(f.size)) != 0)
      die("cannot make " + path);
    close(fd);
    // The first element is the access time, the second the modification time; both get the file's
    // mtime. This comes after ftruncate, which would otherwise move the modification time to the
    // present.
    const timespec times[2] = {{static_cast<time_t>(f.mtime), 0},
                               {static_cast<time_t>(f.mtime), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
}

// Writes a list and returns how many of its lines are entry lines.
long make_list(const std::string& path, const std::vector<BenchFile>& files,
               long lines, int entry_percent, int missing_percent) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) die("cannot write " + path);
  ListMaker maker(files, entry_percent, missing_percent);
  // Lines gather here and go out about 1 MB at a time, so a list of ten million lines never has to
  // fit in memory.
  std::string chunk;
  long entries = 0;
  for (long i = 0; i < lines; ++i) {
    const std::size_t start = chunk.size();
    maker.append_line(chunk);
    // The first character tells the kind of line: a space continues, a semicolon comments and CR
    // is an empty line. What is left starts with a name, so lines that name a missing file are
    // counted as entries too. It must be read before the flush below clears the chunk.
    const char c = chunk[start];
    if (c != ' ' && c != ';' && c != '\r') ++entries;
    if (chunk.size() > (1u << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      chunk.clear();
    }
  }
  // 0x1A is the DOS end-of-file mark (Ctrl-Z), placed after the last line.
  chunk.push_back('\x1a');
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  if (std::fclose(f) != 0) die("cannot write " + path);
  return entries;
}

// One entry line for every file, in order.
void make_entry_list(const std::string& path,
                     const std::vector<BenchFile>& files) {
  std::string text;
  for (const BenchFile& f : files) {
    text += f.name;
    // Pads to the same 13 columns as ListMaker, so F000007.LZH gets 2 spaces. The subtraction is
    // unsigned, so no name may be longer than 13.
    text.append(13 - f.name.size(), ' ');
    text += "listed file\r\n";
  }
  text.push_back('\x1a');
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr ||
      std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0)
    die("cannot write " + path);
}

// 2^levels names of 4 * levels characters, upper case, that share one
// 32-bit FNV-1a hash once folded to lower case (the unkeyed hash an index
// of such names used to take): each level is a pair of 4-character blocks
// that lead from one state to the same next state, so any choice of one
// block per level gives the same hash. The state has 32 bits, so a
// birthday search finds each pair in about 2^16 tries.
std::vector<std::string> fnv_colliding_names(int levels) {
  const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Four rounds of 32-bit FNV-1a: xor a byte in, then multiply by the FNV prime, wrapping at 32
  // bits. The result depends only on the incoming state and the block, which is what lets pairs be
  // chained.
  const auto step = [](std::uint32_t h, const char* block) {
    for (int i = 0; i < 4; ++i)
      h = (h ^ static_cast<unsigned char>(block[i])) * 16777619u;
    return h;
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  // The FNV-1a offset basis, the state before the first byte of a name.
  std::uint32_t state = 2166136261u;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;  // hash, block
  for (int level = 0; level < levels; ++level) {
    seen.clear();
    // The set answers quickly whether a hash has been seen; the vector also remembers which block
    // gave it. The vector is scanned only once a repeat turns up, so once per level.
    std::set<std::uint32_t> hashes;
    bool found = false;
    // Counts through the 36^4 = 1,679,616 possible blocks until two of them meet.
    for (std::uint32_t n = 0; !found && n < 36u * 36 * 36 * 36; ++n) {
      // Reads n as four base-36 digits, lowest first: n = 37 gives digits 1, 1, 0, 0 and so the
      // block "bbaa". Different n give different blocks, so the two halves of a pair are never
      // equal.
      const char block[4] = {alphabet[n % 36], alphabet[n / 36 % 36],
                             alphabet[n / 1296 % 36], alphabet[n / 46656]};
      const std::uint32_t h = step(state, block);
      if (hashes.insert(h).second) {
        seen.emplace_back(h, n);
        continue;
      }
      for (const auto& [other_h, other] : seen) {
        if (other_h != h) continue;
        const char first[4] = {alphabet[other % 36], alphabet[other / 36 % 36],
                               alphabet[other / 1296 % 36],
                               alphabet[other / 46656]};
        pairs.emplace_back(std::string(first, 4), std::string(block, 4));
        // The next level starts from the hash both blocks reached. Without this step the later
        // pairs would collide from the wrong state and the full names would not share a hash.
        state = h;
        found = true;
        break;
      }
    }
    if (!found) die("no colliding blocks found");
  }
  std::vector<std::string> names;
  // Each bit of choice picks one block of a pair: choice 5 is binary 101 and takes the second
  // block at levels 0 and 2, the first elsewhere. 16 levels give 65,536 distinct names of 64
  // characters. levels must stay below 32 for the shift.
  for (std::uint32_t choice = 0; choice < (1u << levels); ++choice) {
    std::string name;
    for (int level = 0; level < levels; ++level)
      name += (choice >> level & 1) ? pairs[level].second : pairs[level].first;
    // The search ran on lower-case blocks, so these names collide only after they are folded back
    // to lower case.
    for (char& c : name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    names.push_back(name);
  }
  return names;
}

// As many upper-case names of the same length, at random.
std::vector<std::string> random_names(std::size_t count, std::size_t length) {
  // A fixed nonzero seed for the xorshift steps below, so the names are the same on each run. Zero
  // would stay zero for ever.
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  std::set<std::string> names;
  // The set drops duplicates and the loop goes on until there are count distinct names, so count
  // must not exceed 36^length. The names come back sorted, not in the order drawn.
  while (names.size() < count) {
    std::string name;
    for (std::size_t i = 0; i < length; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      name.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[x % 36]);
    }
    names.insert(name);
  }
  return {names.begin(), names.end()};
}

// Empty files of these names in dir, and a list of every 256th in lower
// case, so that each entry is found through the case index.
void make_named_area(const std::string& dir,
                     const std::vector<std::string>& names,
                     const std::string& list) {
  if (mkdir(dir.c_str(), 0755) != 0) die("cannot make " + dir);
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = dir + "/" + names[i];
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) die("cannot make " + path);
    close(fd);
    // Indexes 0, 256, 512 and so on get a list entry: 65,536 names make 256 entries. All the files
    // exist, but few are asked for, so the size of the area outweighs that of the list.
    if (i % 256 != 0) continue;
    for (const char c : names[i])
      text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                          : c);
    text += " a file\r\n";
  }
  std::FILE* out = std::fopen(list.c_str(), "wb");
  if (out == nullptr ||
      std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
      std::fclose(out) != 0)
    die("cannot write " + list);
}

// Joins the numbers with commas, as taskset -c takes them: {0, 1} gives "0,1".
std::string cpu_list(const std::vector<int>& cpus) {
  std::string s;
  for (int c : cpus) s += (s.empty() ? "" : ",") + std::to_string(c);
  return s;
}

struct Sample {
  double seconds;
  long max_rss_kb;
};

// Runs a command with stdout and stderr on /dev/null, on the given
// processors (all when empty), and fails the benchmark if it fails.
Sample run(const Command& argv, const std::vector<int>& cpus) {
  check_stop();
  // A child's peak memory counts what it shared with this process before
  // its exec: give back what the lists and names made here no longer use.
  malloc_trim(0);
  const double t0 = now();
  const pid_t pid = fork();
  if (pid < 0) die("cannot fork");
  if (pid == 0) {
    if (!cpus.empty()) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int c : cpus) CPU_SET(c, &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(126);
    }
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  child_pid = pid;
  int status = 0;
  rusage usage{};
  pid_t got;
  while ((got = wait4(pid, &status, 0, &usage)) < 0 && errno == EINTR) {
  }
  child_pid = -1;
  const double t1 = now();
  if (outputs_fd >= 0) syncfs(outputs_fd);
  check_stop();
  if (got != pid) die("wait failed");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line;
    for (const std::string& a : argv) line += " " + a;
    die((WIFEXITED(status)
             ? "command failed with status " +
                   std::to_string(WEXITSTATUS(status))
             : "command ended by signal " + std::to_string(WTERMSIG(status))) +
        ":" + line);
  }
  return {t1 - t0, usage.ru_maxrss};
}

// Sorts its own copy. An odd count takes the middle value; an even one averages the middle two, so
// 1, 2, 3, 4 gives 2.5. The vector must not be empty, which holds because number() refuses run
// counts below 1.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Pair {
  double a, b;        // median seconds
  long rss_a, rss_b;  // largest peak of the runs
};

// Called between runs, e.g. to read the slow mount's counters.
using Hook = void (*)(int step);

// Runs the commands in turn, round after round, after one warm-up run of
// each: their medians and peaks, in the same order.
std::vector<Pair> compare_all(const std::string& label,
                              const std::vector<Command>& commands, int runs,
                              const std::vector<int>& cpus,
                              Hook hook = nullptr) {
  std::fprintf(stderr, "%s: warm-up\n", label.c_str());
  const std::size_t n = commands.size();
  for (std::size_t k = 0; k < n; ++k) {
    if (hook) hook(static_cast<int>(k));
    run(commands[k], cpus);
  }
  if (hook) hook(static_cast<int>(n));
  std::vector<std::vector<double>> times(n);
  std::vector<Pair> result(n, Pair{0, 0, 0, 0});
  for (int i = 0; i < runs; ++i) {
    std::string line;
    for (std::size_t k = 0; k < n; ++k) {
      const Sample s = run(commands[k], cpus);
      times[k].push_back(s.seconds);
      result[k].rss_a = std::max(result[k].rss_a, s.max_rss_kb);
      char t[32];
      std::snprintf(t, sizeof t, "%s%.3f s", k ? " vs " : "", s.seconds);
      line += t;
    }
    std::fprintf(stderr, "%s: run %d/%d: %s\n", label.c_str(), i + 1, runs,
                 line.c_str());
  }
  for (std::size_t k = 0; k < n; ++k) result[k].a = median(times[k]);
  return result;
}

// Two of compare_all's results as one pair.
Pair pair_of(const std::vector<Pair>& r, std::size_t a, std::size_t b) {
  return {r[a].a, r[b].a, r[a].rss_a, r[b].rss_a};
}

// Runs a and b alternately after one warm-up run each.
Pair compare(const std::string& label, const Command& a, const Command& b,
             int runs, const std::vector<int>& cpus, Hook hook = nullptr) {
  return pair_of(compare_all(label, {a, b}, runs, cpus, hook), 0, 1);
}

// A file that cannot be opened counts as different, so a command that wrote no output does not
// pass. The buffers are static to keep 128 KB off the stack.
bool same_file(const std::string& x, const std::string& y) {
  std::FILE* a = std::fopen(x.c_str(), "rb");
  std::FILE* b = std::fopen(y.c_str(), "rb");
  bool same = a && b;
  static char ba[1 << 16], bb[1 << 16];
  while (same) {
    const std::size_t na = std::fread(ba, 1, sizeof ba, a);
    const std::size_t nb = std::fread(bb, 1, sizeof bb, b);
    // Compares the lengths first, so memcmp looks only at bytes both reads delivered. A file that
    // is a mere prefix of the other fails here, when one read comes back shorter.
    same = na == nb && std::memcmp(ba, bb, na) == 0;
    if (na == 0) break;
  }
  if (a) std::fclose(a);
  if (b) std::fclose(b);
  return same;
}

void check_same(const std::string& x, const std::string& y,
                const std::string& what) {
  // Compares what the most recent run of each command left behind. A difference ends the benchmark
  // before a table is printed.
  if (!same_file(x, y)) die("the outputs differ: " + what);
}

// Rows wait here until the end of main, so a run that dies part way prints no partial table to
// stdout.
std::vector<std::string> table;

// The ratio is a over b, so 0.6 s against 1.2 s prints 0.500 and less is better for a. The target
// is only printed beside it; nothing here tests the ratio against it.
void time_row(const std::string& measure, const Pair& p,
              const std::string& target) {
  char line[512];
  std::snprintf(line, sizeof line, "| %s | %.3f s | %.3f s | %.3f | %s |",
                measure.c_str(), p.a, p.b, p.a / p.b, target.c_str());
  table.push_back(line);
}

// The fourth column is a signed difference instead of a ratio: 5200 KB against 5000 KB prints +200
// KB.
void memory_row(const std::string& measure, long a, long b,
                const std::string& target) {
  char line[512];
  std::snprintf(line, sizeof line, "| %s | %ld KB | %ld KB | %+ld KB | %s |",
                measure.c_str(), a, b, a - b, target.c_str());
  table.push_back(line);
}

void skipped_row(const std::string& measure, const std::string& target,
                 const std::string& why) {
  // The reason takes the first value column and two blanks follow, which keeps the row at the five
  // columns of the header.
  table.push_back("| " + measure + " | skipped: " + why + " | | | " + target +
                  " |");
}

// --- the slow mount ---------------------------------------------------

std::string slowfs_log;
// Offset in the log up to which the reports have been read. It has to go back to 0 whenever the
// log is truncated.
long slowfs_log_read = 0;

// A mounted file system has its own device number, so a folder whose st_dev differs from its
// parent's is a mount point. A failed stat gives false.
bool is_mounted(const std::string& dir) {
  struct stat in, above;
  if (stat(dir.c_str(), &in) != 0) return false;
  if (stat((dir + "/..").c_str(), &above) != 0) return false;
  return in.st_dev != above.st_dev;
}

void unmount_slowfs() {
  const pid_t pid = slowfs_pid;
  // Cleared before the work begins, so that a later cleanup does not signal a process that has
  // been reaped.
  slowfs_pid = -1;
  kill(pid, SIGTERM);
  int status = 0;
  bool gone = false;
  // Polls for up to 100 x 50 ms = 5 s for the daemon to end by itself and take its mount with it;
  // after that it is killed and reaped with a blocking wait.
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = waitpid(pid, &status, WNOHANG) == pid;
    if (!gone) usleep(50000);
  }
  if (!gone) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A daemon that died leaves its mount behind; take it away lazily.
  struct stat st;
  // A mount whose daemon is gone can make stat itself fail, so a failure counts as still mounted
  // here, unlike in is_mounted.
  if (stat(mount_dir.c_str(), &st) != 0 || is_mounted(mount_dir))
    umount2(mount_dir.c_str(), MNT_DETACH);
}

void mount_slowfs(const std::string& slowfs, const std::string& backing,
                  long delay_us) {
  // The folder may exist already, because the second delay reuses the mount point of the first.
  if (mkdir(mount_dir.c_str(), 0755) != 0 && errno != EEXIST)
    die("cannot make " + mount_dir);
  // Truncated for each mount, so the read offset below starts from 0 again.
  const int log = open(slowfs_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log < 0) die("cannot write " + slowfs_log);
  slowfs_log_read = 0;
  const std::string delay = std::to_string(delay_us);
  const pid_t pid = fork();
  if (pid < 0) die("cannot fork");
  if (pid == 0) {
    // Only stderr goes to the log; slowfs_counts reads the reports from there.
    dup2(log, 2);
    execl(slowfs.c_str(), slowfs.c_str(), backing.c_str(), mount_dir.c_str(),
          delay.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(log);
  slowfs_pid = pid;
  // The mount is noticed by polling, for up to 200 x 50 ms = 10 s. slowfs must stay in the
  // foreground: if it put itself in the background, the waitpid below would take that for a
  // failure.
  for (int i = 0; i < 200; ++i) {
    if (is_mounted(mount_dir)) return;
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has already reaped it, so cleanup, which die calls, must not try to stop it again.
      slowfs_pid = -1;
      die("slowfs ended before it mounted; see its messages above");
    }
    usleep(50000);
  }
  die("slowfs did not mount within 10 s");
}

struct Counts {
  unsigned long lookups = 0, getattrs = 0;
  long peak = 0, lookup_peak = 0;
};

// Asks slowfs for its counters since the last call and waits for the line.
Counts slowfs_counts() {
  // The signal asks for a report; the loop then looks at the log every 5 ms for about 2 s. Only
  // the part past slowfs_log_read is searched, so an older report cannot be taken for the new one.
  kill(slowfs_pid, SIGUSR1);
  Counts c;
  for (int i = 0; i < 400; ++i) {
    std::FILE* f = std::fopen(slowfs_log.c_str(), "rb");
    std::string text;
    if (f) {
      std::fseek(f, slowfs_log_read, SEEK_SET);
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
      std::fclose(f);
    }
    const std::size_t at = text.find("slowfs: lookups ");
    // A report counts only once its newline is there, as the log may be read while the line is
    // still being written.
    const std::size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end != std::string::npos) {
      // end is relative to the old offset: with 100 bytes read before and the newline at 59, the
      // next search starts at 160.
      slowfs_log_read += static_cast<long>(end + 1);
      std::sscanf(text.c_str() + at,
                  "slowfs: lookups %lu getattrs %lu peak %ld lookup-peak %ld",
                  &c.lookups, &c.getattrs, &c.peak, &c.lookup_peak);
      return c;
    }
    usleep(5000);
  }
  die("slowfs did not report its counters");
}

Counts warm_counts[3];

void count_warm_ups(int step) {
  // Step 0 also fetches the counters but drops them, which keeps the requests made while mounting
  // out of the first command's figures.
  const Counts c = slowfs_counts();
  if (step > 0) warm_counts[step - 1] = c;
}

// --- options ------------------------------------------------------------

struct Options {
  std::set<std::string> only;
  int runs = 5;
  int fuse_runs = 3;
  long lines = 1000000;
  long big = 10000000;
  long fuse_lines = 33333;
  int case_names = 100000;
  std::string slowfs;
  std::string before;   // an earlier build, run in turn with areastamp
  std::string out_dir;  // where the outputs go, when not the work folder
  bool wants(const std::string& part) const {
    return only.empty() || only.count(part) != 0;
  }
};

// Accepts a whole decimal number of at least 1; "", "5x" and "0" all end the program. The callers
// rely on this for run counts and for divisors.
long number(const char* text, const std::string& option) {
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1) die("bad value for " + option);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const char* usage =
      "usage: areastamp_bench AREASTAMP YARDSTICK [--only "
      "local,write,memory,fuse] "
      "[--runs N] [--fuse-runs N] [--lines N] [--big N] [--fuse-lines N] "
      "[--case-names N] [--slowfs PATH] [--before AREASTAMP] [--out-dir DIR]";
  if (argc < 3) die(usage);
  const std::string areastamp = argv[1];
  const std::string yardstick = argv[2];
  Options o;
#ifdef AREASTAMP_BENCH_SLOWFS
  o.slowfs = AREASTAMP_BENCH_SLOWFS;  // the one this build made
#endif
  for (int i = 3; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) die(usage);
    const char* value = argv[i + 1];
    if (opt == "--only") {
      std::string list = value;
      for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string part = list.substr(at, comma - at);
        if (part != "local" && part != "write" && part != "memory" &&
            part != "fuse")
          die("--only takes local, write, memory and fuse");
        o.only.insert(part);
        at = comma + 1;
      }
    } else if (opt == "--runs") {
      o.runs = static_cast<int>(number(value, opt));
    } else if (opt == "--fuse-runs") {
      o.fuse_runs = static_cast<int>(number(value, opt));
    } else if (opt == "--lines") {
      o.lines = number(value, opt);
    } else if (opt == "--big") {
      o.big = number(value, opt);
    } else if (opt == "--fuse-lines") {
      o.fuse_lines = number(value, opt);
    } else if (opt == "--case-names") {
      o.case_names = static_cast<int>(number(value, opt));
    } else if (opt == "--slowfs") {
      o.slowfs = value;
    } else if (opt == "--before") {
      o.before = value;
    } else if (opt == "--out-dir") {
      o.out_dir = value;
    } else {
      die("unknown option " + opt + "\n" + usage);
    }
  }

  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  sigaction(SIGHUP, &stop, nullptr);

  // The processors this benchmark may use; the pinned rows take the first.
  std::vector<int> all_cpus;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) all_cpus.push_back(c);
  const std::vector<int> none;
  const std::vector<int> one(all_cpus.begin(), all_cpus.begin() + 1);
  const std::vector<int> two(
      all_cpus.begin(),
      all_cpus.begin() + std::min<std::size_t>(2, all_cpus.size()));

  const char* tmp = std::getenv("TMPDIR");
  std::string work =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/areastamp-bench-XXXXXX";
  if (mkdtemp(work.data()) == nullptr) die("cannot make a temporary folder");
  work_dir = work;
  std::fprintf(stderr, "working in %s, %zu processors\n", work.c_str(),
               all_cpus.size());

  const std::vector<BenchFile> files = areastamp::bench::bench_files(20000);
  const std::string lower = work + "/lower", upper = work + "/upper";
  const std::string mixed = work + "/mixed.bbs";
  const std::string outs = o.out_dir.empty() ? work : o.out_dir;
  const std::string out_a = outs + "/a.out", out_b = outs + "/b.out",
                    out_c = outs + "/c.out", out_d = outs + "/d.out";
  outputs_fd = open(outs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool before = !o.before.empty();
  // areastamp (and the build before it) against the yardstick with and
  // without its flushes, all in turn; each output must be the yardstick's.
  const auto yardstick_rows = [&](const std::string& label,
                                  const std::string& measure,
                                  const std::string& list,
                                  const std::string& dir,
                                  const std::vector<int>& cpus,
                                  const std::string& target,
                                  const std::string& flush_target) {
    std::vector<Command> commands = {{yardstick, list, dir, out_a},
                                     {yardstick, "--flush", list, dir, out_b},
                                     {areastamp, list, dir, out_c}};
    if (before) commands.push_back({o.before, list, dir, out_d});
    const std::vector<Pair> r = compare_all(label, commands, o.runs, cpus);
    check_same(out_a, out_b, label + ", flushing yardstick");
    check_same(out_a, out_c, label);
    if (before) check_same(out_a, out_d, label + ", before");
    for (std::size_t k = 2; k < commands.size(); ++k) {
      const std::string who = k == 3 ? "before: " : "";
      time_row(who + measure + ", vs yardstick", pair_of(r, k, 0), target);
      time_row(who + measure + ", vs flushing yardstick", pair_of(r, k, 1),
               flush_target);
    }
  };
  const bool local = o.wants("local"), memory = o.wants("memory"),
             fuse = o.wants("fuse");
  // The rows against the yardstick alone, for the file system of --out-dir.
  const bool write = local || o.wants("write");
  if (write || memory || fuse) {
    std::fprintf(stderr, "making the area of %zu files ...\n", files.size());
    make_area(lower, files, false);
  }
  if (local || memory) make_area(upper, files, true);
  if (write || memory) {
    std::fprintf(stderr, "making a list of %ld lines ...\n", o.lines);
    make_list(mixed, files, o.lines, 60, 5);
  }
  const Command stamp_mixed = {areastamp, mixed, lower, out_a};

  if (write) {
    yardstick_rows("mixed list, all processors",
                   "mixed list, " + std::to_string(o.lines) + " lines, all " +
                       std::to_string(all_cpus.size()) + " processors",
                   mixed, lower, none, "<= 0.6", "<= 0.6");
    if (two.size() == 2) {
      const std::string label = "taskset -c " + cpu_list(two);
      yardstick_rows(label, "the same under `" + label + "`", mixed, lower, two,
                     "<= 0.8", "<= 0.8");
    } else {
      skipped_row("the same on two processors", "<= 0.8", "only one processor");
    }
    const std::string label = "taskset -c " + cpu_list(one);
    yardstick_rows(label, "the same under `" + label + "`", mixed, lower, one,
                   "<= 1.05", "<= 1.05");
    const std::string plain = work + "/plain.bbs";
    make_list(plain, files, o.lines, 0, 0);
    yardstick_rows("no entry lines", "no entry lines", plain, lower, none,
                   "informative", "<= 0.97");
    if (two.size() == 2)
      yardstick_rows("no entry lines, taskset -c " + cpu_list(two),
                     "no entry lines under `taskset -c " + cpu_list(two) + "`",
                     plain, lower, two, "informative", "<= 0.97");
    yardstick_rows("no entry lines, taskset -c " + cpu_list(one),
                   "no entry lines under `taskset -c " + cpu_list(one) + "`",
                   plain, lower, one, "informative", "<= 0.97");
  }

  if (local) {
    const Pair c = compare("upper-case area", {areastamp, mixed, upper, out_a},
                           {areastamp, mixed, lower, out_b}, o.runs, none);
    check_same(out_a, out_b, "upper-case against lower-case area");
    time_row("the same list, upper-case area vs lower-case area", c, "<= 1.05");

    std::fprintf(stderr,
                 "making 65,536 colliding names and as many others ...\n");
    const std::vector<std::string> colliding = fnv_colliding_names(16);
    const std::string hostile = work + "/hostile", random = work + "/random";
    make_named_area(hostile, colliding, work + "/hostile.bbs");
    make_named_area(random, random_names(colliding.size(), colliding[0].size()),
                    work + "/random.bbs");
    const Pair h = compare(
        "colliding names", {areastamp, work + "/hostile.bbs", hostile, out_a},
        {areastamp, work + "/random.bbs", random, out_b}, o.runs, none);
    time_row(
        "65,536 upper-case names colliding for FNV-1a vs as many at "
        "random, 256 lower-case entries",
        h, "<= 1.5");
  }

  if (memory) {
    std::fprintf(stderr, "memory: %ld lines, all processors and one ...\n",
                 o.lines);
    const long rss_all = run(stamp_mixed, none).max_rss_kb;
    const long rss_one = run(stamp_mixed, one).max_rss_kb;
    const std::string huge = work + "/huge.bbs";
    std::fprintf(stderr, "memory: making a list of %ld lines ...\n", o.big);
    make_list(huge, files, o.big, 60, 5);
    std::fprintf(stderr, "memory: %ld lines ...\n", o.big);
    const long rss_big = run({areastamp, huge, lower, out_b}, none).max_rss_kb;
    std::remove(huge.c_str());
    memory_row("peak memory, " + std::to_string(o.big) + " vs " +
                   std::to_string(o.lines) + " lines",
               rss_big, rss_all, "within 256 KB");
    memory_row("peak memory, all processors vs `taskset -c " + cpu_list(one) +
                   "`, " + std::to_string(o.lines) + " lines",
               rss_all, rss_one, "within 2 MB");

    std::fprintf(stderr, "memory: two areas of %d names ...\n", o.case_names);
    const std::vector<BenchFile> many =
        areastamp::bench::bench_files(o.case_names);
    const std::string many_upper = work + "/many-upper",
                      many_lower = work + "/many-lower",
                      many_list = work + "/many.bbs";
    make_area(many_upper, many, true);
    make_area(many_lower, many, false);
    make_entry_list(many_list, many);
    const long rss_fold =
        run({areastamp, many_list, many_upper, out_a}, none).max_rss_kb;
    const long rss_exact =
        run({areastamp, many_list, many_lower, out_b}, none).max_rss_kb;
    check_same(out_a, out_b, "case fallback over many names");
    char line[512];
    std::snprintf(
        line, sizeof line,
        "| peak memory of the case fallback, upper-case vs lower-case area "
        "of %d names | %ld KB | %ld KB | %+.0f bytes per name | informative "
        "|",
        o.case_names, rss_fold, rss_exact,
        static_cast<double>(rss_fold - rss_exact) * 1024.0 / o.case_names);
    table.push_back(line);
  }

  std::vector<std::string> notes;
  if (fuse) {
    const long delays[2] = {1000, 100};
    const char* targets[2] = {"<= 0.01", "<= 0.12"};
    std::string why;
    struct stat st;
    if (stat("/dev/fuse", &st) != 0)
      why = "no /dev/fuse";
    else if (geteuid() != 0)
      why = "not root";
    else if (o.slowfs.empty())
      why = "slowfs not built (no fuse3)";
    else if (access(o.slowfs.c_str(), X_OK) != 0)
      why = "no slowfs at " + o.slowfs;
    const std::string runs_text =
        "1 warm-up + " + std::to_string(o.fuse_runs) + " runs";
    long entries = 0;
    const std::string fuse_list = work + "/fuse.bbs";
    if (why.empty()) {
      entries = make_list(fuse_list, files, o.fuse_lines, 60, 5);
      mount_dir = work + "/mnt";
      slowfs_log = work + "/slowfs.log";
    }
    for (int i = 0; i < 2; ++i) {
      const std::string measure =
          "mixed list over slowfs, " + std::to_string(delays[i]) +
          " us per request, " + std::to_string(o.fuse_lines) +
          " lines, vs yardstick (" + runs_text + ")";
      if (!why.empty()) {
        skipped_row(measure, targets[i], why);
        continue;
      }
      std::fprintf(stderr, "fuse: mounting slowfs with %ld us ...\n",
                   delays[i]);
      mount_slowfs(o.slowfs, lower, delays[i]);
      const std::string label = "slowfs " + std::to_string(delays[i]) + " us";
      std::vector<Command> commands = {
          {areastamp, fuse_list, mount_dir, out_a},
          {yardstick, fuse_list, mount_dir, out_b}};
      if (before) commands.push_back({o.before, fuse_list, mount_dir, out_c});
      const std::vector<Pair> r =
          compare_all(label, commands, o.fuse_runs, none, count_warm_ups);
      unmount_slowfs();
      check_same(out_a, out_b, label);
      time_row(measure, pair_of(r, 0, 1), targets[i]);
      if (before) {
        check_same(out_c, out_b, label + ", before");
        time_row("before: " + measure, pair_of(r, 2, 1), targets[i]);
      }
      const char* names[3] = {"areastamp", "yardstick", "before"};
      for (std::size_t k = 0; k < commands.size(); ++k) {
        const Counts& c = warm_counts[k];
        char line[512];
        std::snprintf(
            line, sizeof line,
            "slowfs at %ld us, %s warm-up: %lu lookups + %lu getattrs for "
            "%ld entry lines (%.2f requests each), peak %ld requests in "
            "flight, %ld of them lookups",
            delays[i], names[k], c.lookups, c.getattrs, entries,
            static_cast<double>(c.lookups + c.getattrs) /
                static_cast<double>(entries),
            c.peak, c.lookup_peak);
        notes.push_back(line);
      }
      std::string peaks;
      for (std::size_t k = 0; k < commands.size(); ++k)
        peaks += std::string(k ? ", " : "") + names[k] + " " +
                 std::to_string(r[k].rss_a) + " KB";
      notes.push_back("slowfs at " + std::to_string(delays[i]) +
                      " us, peak memory: " + peaks);
    }
  }

  std::printf("| measure | areastamp | reference | ratio | target |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const std::string& row : table) std::printf("%s\n", row.c_str());
  if (!notes.empty()) std::printf("\n");
  for (const std::string& note : notes) std::printf("- %s\n", note.c_str());
  if (local)
    std::printf("\nTimes are medians of %d runs after a warm-up.\n", o.runs);
  std::fflush(stdout);
  cleanup();
  return 0;
}
