/*
 * Gives the tests real files to work on and real runs of the built program to look at. A file gets
 * a chosen size and time, which are then read back from the disk; a run sends its output to files
 * in a temporary folder, read once the process has ended. Where an emulator is named, it goes
 * before the program's path. Machine settings that a test changes are put back by a destructor, so
 * that object must outlive the runs that need them.
 */
#include "test_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace areastamp::test {

namespace {
constexpr const char* kEmulator = AREASTAMP_EMULATOR;
}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/areastamp-test-XXXXXX";
  // mkdtemp() writes the name it chose over the six X's, so it needs a writable buffer, and
  // pattern holds the real path only after the call.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Some tests take write rights away; give them back before removing.
  const std::string command =
      "chmod -R u+rwx '" + path_ + "' && rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) {
  }
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Sizes and times of 2^31 and more pass through off_t and time_t exactly
// (the build sets _FILE_OFFSET_BITS=64 and _TIME_BITS=64 everywhere).
static_assert(sizeof(off_t) == sizeof(std::int64_t) &&
                  sizeof(std::time_t) == sizeof(std::int64_t),
              "the test helpers need 64-bit off_t and time_t");

std::string try_make_file(const std::string& path, std::int64_t size,
                          std::int64_t mtime) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return "cannot make " + path + ": " + std::strerror(errno);
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
    // close() may change errno, so the error is kept before it.
    const int error = errno;
    ::close(fd);
    return "the file system holds no file of " + std::to_string(size) +
           " bytes: " + std::strerror(error);
  }
  ::close(fd);
  const struct timespec times[2] = {{static_cast<std::time_t>(mtime), 0},
                                    {static_cast<std::time_t>(mtime), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    return "the file system holds no time of " + std::to_string(mtime) +
           " s: " + std::strerror(errno);
  // Some keep what they cannot hold clamped or cut (ext4 with small
  // inodes, XFS without bigtime: 1901 to 2038).
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return "cannot read back " + path + ": " + std::strerror(errno);
  if (static_cast<std::int64_t>(st.st_size) != size)
    return "the file system keeps " + std::to_string(size) + " bytes as " +
           std::to_string(static_cast<std::int64_t>(st.st_size));
  // A time of 2147483648 kept as 2147483647 is caught here, though utimensat() reported success.
  if (static_cast<std::int64_t>(st.st_mtime) != mtime)
    return "the file system keeps the time " + std::to_string(mtime) +
           " s as " + std::to_string(static_cast<std::int64_t>(st.st_mtime));
  return "";
}

void make_file(const std::string& path, std::int64_t size, std::int64_t mtime) {
  const std::string failed = try_make_file(path, size, mtime);
  if (!failed.empty()) throw std::runtime_error(failed);
}

// A file that cannot be opened reads as an empty string, so a caller cannot tell it from an empty
// file.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat() does not follow links, so a symbolic link whose target is gone still exists here.
  return ::lstat(path.c_str(), &st) == 0;
}

std::string names_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names)
    joined += (joined.empty() ? "" : " ") + name;
  return joined;
}

// Output goes to files rather than pipes, so a program that writes a lot never waits for a reader.
// capture removes them on return, when their text is already in result.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::string& stdin_path, const char* executable,
                      const std::string& tz) {
  TempDir capture;
  const std::string out_path = capture / "out";
  const std::string err_path = capture / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);

  std::vector<std::string> words = argv;
  // The text is compared, not the pointer. setpriv is started as it is, since unprivileged() has
  // already put the emulator into its words.
  if (std::strcmp(executable, AREASTAMP_EXE) == 0 && emulated()) {
    words = program_words(argv);
    executable = kEmulator;
  }
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (const std::string& a : words)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string tz_setting = "TZ=" + tz;
  char lc[] = "LC_ALL=C";
  char* env[] = {tz_setting.data(), lc, nullptr};

  pid_t pid = 0;
  RunResult result;
  if (posix_spawn(&pid, executable, &actions, nullptr, args.data(), env) != 0)
    throw std::runtime_error("cannot start the program");
  posix_spawn_file_actions_destroy(&actions);
  int wstatus = 0;
  if (::waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

bool emulated() { return *kEmulator != '\0'; }

std::vector<std::string> program_words(const std::vector<std::string>& argv) {
  if (!emulated()) return argv;
  // EMULATOR -0 ARGV0 PROGRAM ARGS... (an empty argv reaches the program
  // as one empty name).
  std::vector<std::string> words = {kEmulator, "-0",
                                    argv.empty() ? "" : argv[0], AREASTAMP_EXE};
  // argv[0] already stands after -0, so the copy starts at the second element: {"a", "b"} gives
  // EMULATOR -0 a PROGRAM b. An empty argv has no second position to start from.
  if (!argv.empty()) words.insert(words.end(), argv.begin() + 1, argv.end());
  return words;
}

std::string program_command() {
  const std::string program = std::string("'") + AREASTAMP_EXE + "'";
  return *kEmulator != '\0' ? std::string("'") + kEmulator + "' " + program
                            : program;
}

int run_shell(const std::string& command) {
  const std::string line = "TZ=UTC LC_ALL=C " + command;
  const int wstatus = std::system(line.c_str());
  // An exit with 3 comes as wait status 768 and is returned as 3; a shell ended by a signal, or a
  // failed system(), gives -1.
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

Unprivileged unprivileged(const std::string& dir) {
  if (::geteuid() != 0) return {{}, AREASTAMP_EXE, "./areastamp"};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return {};
  const std::string copy = dir + "/areastamp";
  write_file(copy, read_file(AREASTAMP_EXE));
  // write_file() sets no execute bit, and a folder from mkdtemp() lets in its owner alone; both
  // need 0755 before another user can start the copy.
  if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(dir.c_str(), 0755) != 0)
    return {};
  std::string program = copy;
  for (char& c : program)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::vector<std::string> prefix = {"setpriv", "--reuid=65534",
                                     "--regid=65534", "--clear-groups"};
  // The emulator gives the program the path of the copy as its argv[0].
  if (*kEmulator != '\0') prefix.emplace_back(kEmulator);
  prefix.push_back(copy);
  return {prefix, "/usr/bin/setpriv", program};
}

namespace {
// saved_ is matched to these rows by index, and the first row's file also carries the lock, so
// tests running at the same time must agree on it.
constexpr const char* kProtections[][2] = {
    {"/proc/sys/fs/protected_symlinks", "1"},
    {"/proc/sys/fs/protected_hardlinks", "1"},
    {"/proc/sys/fs/protected_regular", "2"},
    {"/proc/sys/fs/protected_fifos", "1"},
};
}  // namespace

DebianProtections::DebianProtections(bool on) {
  if (::geteuid() != 0) return;
  // Without O_CLOEXEC a program started by the test would inherit the descriptor and could keep
  // the lock after this object is gone.
  lock_ = ::open(kProtections[0][0], O_RDONLY | O_CLOEXEC);
  if (lock_ < 0 || ::flock(lock_, LOCK_EX) != 0) return;
  for (const auto& setting : kProtections) {
    std::string value = read_file(setting[0]);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    // Saved before the write, so that after a return halfway the destructor can still undo the
    // settings touched.
    saved_.push_back(value);
    const std::string wanted = on ? setting[1] : "0";
    // The temporary stream is closed at the end of the statement, so the value has been handed to
    // the system before it is read back.
    std::ofstream(setting[0]) << wanted << '\n';
    if (read_file(setting[0]) != wanted + "\n") return;
  }
  set_ = true;
}

// The lock is let go last: a waiting process that got in earlier would save this object's values
// as the machine's own.
DebianProtections::~DebianProtections() {
  for (std::size_t i = 0; i < saved_.size(); ++i)
    std::ofstream(kProtections[i][0]) << saved_[i] << '\n';
  if (lock_ >= 0) ::close(lock_);
}

}  // namespace areastamp::test
