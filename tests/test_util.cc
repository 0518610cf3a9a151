#include "test_util.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace areastamp::test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base && *base ? base : "/tmp") + "/areastamp-test-XXXXXX";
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

void make_file(const std::string& path, std::int64_t size, std::int64_t mtime) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0)
    throw std::runtime_error("cannot make " + path);
  ::close(fd);
  const struct timespec times[2] = {{static_cast<time_t>(mtime), 0},
                                    {static_cast<time_t>(mtime), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("cannot set the time of " + path);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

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

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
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

int run_shell(const std::string& command) {
  const std::string line = "TZ=UTC LC_ALL=C " + command;
  const int wstatus = std::system(line.c_str());
  return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

Unprivileged unprivileged(const std::string& dir) {
  if (::geteuid() != 0) return {{}, AREASTAMP_EXE, "./areastamp"};
  if (::access("/usr/bin/setpriv", X_OK) != 0) return {};
  const std::string copy = dir + "/areastamp";
  write_file(copy, read_file(AREASTAMP_EXE));
  if (::chmod(copy.c_str(), 0755) != 0 || ::chmod(dir.c_str(), 0755) != 0)
    return {};
  std::string program = copy;
  for (char& c : program)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy},
          "/usr/bin/setpriv",
          program};
}

}  // namespace areastamp::test
