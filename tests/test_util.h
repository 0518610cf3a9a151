// Helpers for tests that work on real files: a temporary folder removed at
// the end, files with set sizes and times, and runs of the built program.
#ifndef AREASTAMP_TEST_UTIL_H
#define AREASTAMP_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

namespace areastamp::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& content);
// A sparse file of the given size with the given modification time (in
// seconds since 1970), made and checked through 64-bit off_t and time_t on
// every processor; throws when the file system cannot hold it.
void make_file(const std::string& path, std::int64_t size, std::int64_t mtime);
// The same for sizes and times that some file systems cannot hold: an
// empty string when the file has them, else the reason.
std::string try_make_file(const std::string& path, std::int64_t size,
                          std::int64_t mtime);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// The names in a folder, sorted and joined by blanks, "." and ".." left
// out: what a run leaves behind shows.
std::string names_in(const std::string& folder);

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;  // what went to standard output
  std::string err;  // what went to standard error
};

// Where the build's programs need an emulator to run (arm64, armhf,
// powerpc and s390x built on x86_64: qemu-user), AREASTAMP_EMULATOR names
// it (the build's CMAKE_CROSSCOMPILING_EMULATOR, one program); elsewhere it
// is empty. The tests start the built program through it, and qemu hands
// the program the argv[0] that the test chose (its option -0), or the path
// it started.

// Runs the program with exactly these argv elements (argv[0] included),
// TZ=tz, standard input from stdin_path. An executable other than the
// built program (setpriv, say) is started as it is.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::string& stdin_path = "/dev/null",
                      const char* executable = AREASTAMP_EXE,
                      const std::string& tz = "UTC");

// What to start for the built program with exactly these argv elements:
// the emulator and its words where there is one, else argv itself. The
// first element is the file to start.
std::vector<std::string> program_words(const std::vector<std::string>& argv);

// Whether the built program runs under an emulator.
bool emulated();

// The built program as words for a shell command line, quoted, with the
// emulator before it where there is one; argv[0] is the program's path.
std::string program_command();

// Runs a shell command line with TZ=UTC; its exit status, or -1.
int run_shell(const std::string& command);

// The argv prefix and executable that run the program as the user nobody
// when the tests run as root (root may read and write anything), from a
// copy in dir that nobody can reach. Empty when that cannot be done.
struct Unprivileged {
  std::vector<std::string> prefix;  // to put before the program's arguments
  std::string executable;
  std::string program;  // the program name the messages show
};
Unprivileged unprivileged(const std::string& dir);

// Debian's protections of sticky folders (fs.protected_symlinks=1,
// protected_hardlinks=1, protected_regular=2, protected_fifos=1, as its
// procps sets them), or with on false all four off, for as long as it
// lives, the machine's own values put back after. Tests that set them
// take turns (a lock on the setting). set() is false where they cannot be
// set (not root, no /proc/sys).
class DebianProtections {
 public:
  explicit DebianProtections(bool on = true);
  ~DebianProtections();
  DebianProtections(const DebianProtections&) = delete;
  DebianProtections& operator=(const DebianProtections&) = delete;
  bool set() const { return set_; }

 private:
  int lock_ = -1;
  std::vector<std::string> saved_;
  bool set_ = false;
};

// 1994-03-05 12:00:00 UTC and 2031-12-25 08:00:00 UTC.
inline constexpr std::int64_t kMarch1994 = 762868800;
inline constexpr std::int64_t kChristmas2031 = 1955952000;

}  // namespace areastamp::test

#endif
