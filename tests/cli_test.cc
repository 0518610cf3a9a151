// Runs the built program on small areas made in a temporary folder and
// compares its output bytes, its messages and its exit status exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace areastamp {
namespace {

using test::RunResult;
using test::TempDir;

// Warnings show the file directory lower-cased, the temporary folder too.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((tmp / "files").c_str(), 0755), 0);
    test::make_file(tmp / "files/GOOD.ZIP", 123456, test::kMarch1994);
    test::make_file(tmp / "files/big.iso", 3221225472, test::kChristmas2031);
  }

  RunResult run(const std::string& list, const std::string& dir,
                const std::string& out) {
    return test::run_program({"./AreaStamp", list, dir, out});
  }

  TempDir tmp;
};

TEST_F(CliTest, AnnotatesAnArea) {
  test::write_file(tmp / "files.bbs",
                   "*** Utilities ***\r\n"
                   "GOOD.ZIP   The good file\r\n"
                   "           continued\r\n"
                   "BIG.ISO A big image \xB0\xB1\xB2\r\n"
                   "GONE.ZIP   missing\r\n"
                   "\x1a");
  const RunResult r = run(tmp / "files.bbs", tmp / "files", tmp / "out.bbs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(tmp / "out.bbs"),
            "*** Utilities ***\r\n"
            "GOOD.ZIP       123456 03/05/94 The good file\r\n"
            "           continued\r\n"
            "BIG.ISO      3221225472 12/25/31 A big image \xB0\xB1\xB2\r\n"
            "GONE.ZIP   missing\r\n");
  EXPECT_EQ(r.err, "./areastamp: warning: '" + lower(tmp / "files/gone.zip") +
                       "' not found, skipped.\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, FatalErrors) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  ASSERT_EQ(::mkdir((tmp / "adir").c_str(), 0755), 0);
  ASSERT_EQ(::link((tmp / "list.bbs").c_str(), (tmp / "hard.bbs").c_str()), 0);
  const std::string list = tmp / "list.bbs";
  const std::string out = tmp / "out.bbs";
  struct Case {
    std::string list, out, err;
  } cases[] = {
      {tmp / "Missing.BBS", out,
       "./areastamp: couldn't open '" + tmp / "Missing.BBS" + "'"},
      {tmp / "adir", out, "./areastamp: couldn't open '" + tmp / "adir" + "'"},
      {list, tmp / "adir",
       "./areastamp: couldn't create '" + tmp / "adir" + "'"},
      {list, tmp / "no/such/dir.bbs",
       "./areastamp: couldn't create '" + tmp / "no/such/dir.bbs" + "'"},
      {list, list, "./areastamp: couldn't create '" + list + "'"},
      {list, tmp / "hard.bbs",
       "./areastamp: couldn't create '" + tmp / "hard.bbs" + "'"},
      {list, tmp / "adir/../list.bbs",
       "./areastamp: couldn't create '" + tmp / "adir/../list.bbs" + "'"},
      {list, "/dev/full", "./areastamp: couldn't write '/dev/full'"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.list, tmp / "files", c.out);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(test::exists(out)) << "no output created: " << c.err;
  }
  EXPECT_EQ(test::read_file(list), "GOOD.ZIP x\r\n");
}

TEST_F(CliTest, UsageForAnyOtherArgumentCount) {
  const std::string usage =
      "usage: ./areastamp <files.bbs> <filepath> <output>";
  for (const auto& argv : {std::vector<std::string>{"./AreaStamp"},
                           {"./AreaStamp", "a", "b"},
                           {"./AreaStamp", "a", "b", tmp / "out", "d"}}) {
    const RunResult r = test::run_program(argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, usage);
  }
  EXPECT_FALSE(test::exists(tmp / "out"));

  // No program name at all (Linux hands on an empty one).
  const RunResult r = test::run_program({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "usage:  <files.bbs> <filepath> <output>");
}

// The argv to run the program with these arguments as an unprivileged
// user; empty when that cannot be had.
std::vector<std::string> argv_of(const test::Unprivileged& user,
                                 std::vector<std::string> args) {
  std::vector<std::string> argv = user.prefix;
  if (argv.empty()) argv.push_back("./AreaStamp");
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST_F(CliTest, ReadOnlyOutputCannotBeCreated) {
  test::write_file(tmp / "list.bbs", "");
  test::write_file(tmp / "ro.bbs", "keep");
  ASSERT_EQ(::chmod((tmp / "ro.bbs").c_str(), 0444), 0);
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "root, and no setpriv";
  const RunResult r = test::run_program(
      argv_of(user, {tmp / "list.bbs", tmp / "files", tmp / "ro.bbs"}),
      "/dev/null", user.executable.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, user.program + ": couldn't create '" + tmp / "ro.bbs" + "'");
  EXPECT_EQ(test::read_file(tmp / "ro.bbs"), "keep");
}

// Where OUT's folder takes no new file from this user but OUT itself may
// be written, OUT is written in place, as it always was.
TEST_F(CliTest, OutputInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  test::write_file(tmp / "out.bbs", "old");
  ASSERT_EQ(::chmod((tmp / "out.bbs").c_str(), 0666), 0);
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "root, and no setpriv";
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0555), 0);
  }
  const RunResult r = test::run_program(
      argv_of(user, {tmp / "list.bbs", tmp / "files", tmp / "out.bbs"}),
      "/dev/null", user.executable.c_str());
  ::chmod(tmp.path().c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(tmp / "out.bbs"),
            "GOOD.ZIP       123456 03/05/94 x\r\n");
}

// Root's nightly in an upload area that nobody may write: her links to
// root's files are refused with the usual messages and change nothing,
// her link among DIR's entries draws the missing-file warning; root's own
// links work as LIST, DIR, OUT and entry alike. Then her own nightly, run
// as her: her links to her own files in her own folder work.
TEST_F(CliTest, UploadAreaBesideAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root and a second user";
  const std::string up = tmp / "up";
  ASSERT_EQ(::mkdir(up.c_str(), 0755), 0);
  ASSERT_EQ(::chown(up.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(up.c_str(), 02775), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "private").c_str(), 0700), 0);
  test::write_file(tmp / "private/SECRET.BBS", "SECRET.ZIP root only\r\n");
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\nSECRET.ZIP y\r\n");
  test::make_file(tmp / "files/SECRET.ZIP", 99, test::kMarch1994);
  const auto hers = [](const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  };
  hers(tmp / "private/SECRET.BBS", up + "/FILES.BBS");
  hers(tmp / "private", up + "/stamps");
  hers(tmp / "private", up + "/files");
  hers(tmp / "private/NEW.STM", up + "/FILES.STM");
  const std::string list = tmp / "list.bbs", files = tmp / "files";
  struct Case {
    std::string list, dir, out, err;
  } refused[] = {
      {up + "/FILES.BBS", files, tmp / "out.stm",
       "./areastamp: couldn't open '" + up + "/FILES.BBS'"},
      {list, up + "/files", tmp / "out.stm",
       "./areastamp: couldn't search '" + up + "/files'"},
      {list, files, up + "/FILES.STM",
       "./areastamp: couldn't create '" + up + "/FILES.STM'"},
      {list, files, up + "/stamps/FILES.STM",
       "./areastamp: couldn't create '" + up + "/stamps/FILES.STM'"},
  };
  for (const Case& c : refused) {
    const RunResult r = run(c.list, c.dir, c.out);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(test::names_in(tmp / "private"), "SECRET.BBS");
  EXPECT_FALSE(test::exists(tmp / "out.stm"));

  // Her link among the entries; root's own links everywhere else.
  hers(tmp / "files/SECRET.ZIP", files + "/HERS.ZIP");
  test::write_file(up + "/AREA.BBS", "GOOD.ZIP x\r\nHERS.ZIP y\r\n");
  ASSERT_EQ(::symlink((up + "/AREA.BBS").c_str(), (tmp / "root.bbs").c_str()),
            0);
  ASSERT_EQ(::symlink(files.c_str(), (tmp / "root-files").c_str()), 0);
  test::write_file(tmp / "private/AREA.STM", "old");
  ASSERT_EQ(
      ::symlink((tmp / "private/AREA.STM").c_str(), (up + "/AREA.STM").c_str()),
      0);
  const RunResult r =
      run(tmp / "root.bbs", tmp / "root-files", up + "/AREA.STM");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "./areastamp: warning: '" + lower(tmp / "root-files") +
                       "/hers.zip' not found, skipped.\n");
  EXPECT_EQ(test::read_file(tmp / "private/AREA.STM"),
            "GOOD.ZIP       123456 03/05/94 x\r\nHERS.ZIP y\r\n");

  // Her own nightly in her own folder, through her own links.
  ASSERT_EQ(::mkdir((tmp / "bin").c_str(), 0755), 0);
  const test::Unprivileged user = test::unprivileged(tmp / "bin");
  if (user.executable.empty()) GTEST_SKIP() << "no setpriv";
  const std::string board = tmp / "board";
  ASSERT_EQ(::mkdir(board.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((board + "/area").c_str(), 0755), 0);
  test::write_file(board + "/area/FILES.BBS", "MINE.ZIP z\r\n");
  test::make_file(board + "/area/MINE.ZIP", 7, test::kMarch1994);
  ASSERT_EQ(::symlink("area/FILES.BBS", (board + "/FILES.BBS").c_str()), 0);
  ASSERT_EQ(::symlink("area", (board + "/files").c_str()), 0);
  ASSERT_EQ(::symlink("area/FILES.STM", (board + "/FILES.STM").c_str()), 0);
  ASSERT_EQ(test::run_shell("chown -hR 65534:65534 '" + board + "'"), 0);
  const RunResult own = test::run_program(
      argv_of(user,
              {board + "/FILES.BBS", board + "/files", board + "/FILES.STM"}),
      "/dev/null", user.executable.c_str());
  EXPECT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(test::read_file(board + "/area/FILES.STM"),
            "MINE.ZIP            7 03/05/94 z\r\n");
}

// The stamped list takes OUT's place with OUT's owner, group and
// permissions; a new OUT gets 0666 less the umask.
TEST_F(CliTest, OutputKeepsItsOwnerAndPermissions) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  test::write_file(tmp / "out.bbs", "old");
  ASSERT_EQ(::chmod((tmp / "out.bbs").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((tmp / "out.bbs").c_str(), 65534, 65534), 0);
  }
  const std::string command = "umask 027 && " + test::program_command() + " '" +
                              tmp / "list.bbs" + "' '" + tmp / "files" + "' '";
  ASSERT_EQ(test::run_shell(command + tmp / "out.bbs'"), 0);
  ASSERT_EQ(test::run_shell(command + tmp / "new.bbs'"), 0);
  struct stat out, made;
  ASSERT_EQ(::stat((tmp / "out.bbs").c_str(), &out), 0);
  ASSERT_EQ(::stat((tmp / "new.bbs").c_str(), &made), 0);
  EXPECT_EQ(out.st_mode & 07777, 0604u);
  EXPECT_EQ(made.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(out.st_uid, 65534u);
    EXPECT_EQ(out.st_gid, 65534u);
  }
  EXPECT_EQ(test::read_file(tmp / "out.bbs"),
            "GOOD.ZIP       123456 03/05/94 x\r\n");
}

// Starts argv (argv[0] the file to run) in a process group of its own,
// every signal at its default (a background job has some ignored),
// standard descriptors on /dev/null; the pid.
pid_t start(const std::vector<std::string>& argv) {
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char tz[] = "TZ=UTC";
  char* env[] = {tz, nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), env) !=
      0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Waits, for ten seconds at most, until the process sleeps in read(2) or
// poll(2): waiting for data, or for room in a pipe that does not block. A
// read from the disk's cache never sleeps. Where /proc does not show a
// process's calls (a ptrace_scope that keeps them from its parent) it
// waits 200 ms instead.
bool sleeps_in_io(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 1000; ++i) {
    std::ifstream syscall(proc + "/syscall");
    std::string call;
    if (!(syscall >> call)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return true;
    }
    const std::string waits[] = {
        std::to_string(SYS_read),
        std::to_string(SYS_ppoll),
#ifdef SYS_poll
        std::to_string(SYS_poll),
#endif
    };
    // The state follows the name, which is in brackets: "PID (NAME) S".
    const std::string stat = test::read_file(proc + "/stat");
    const std::size_t end = stat.rfind(") ");
    if (std::find(std::begin(waits), std::end(waits), call) !=
            std::end(waits) &&
        end != std::string::npos && stat.compare(end, 3, ") S") == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Any signal that ends a run leaves OUT as it was and nothing of the
// run's beside it, SIGKILL included: the new file has no name until it
// takes OUT's place.
TEST_F(CliTest, SignalsThatEndTheRunLeaveNothingBehind) {
  if (test::emulated()) GTEST_SKIP() << "the emulator takes the signals";
  ASSERT_EQ(::mkfifo((tmp / "list.fifo").c_str(), 0600), 0);
  // Held open and never written: the run waits for its list.
  const int writer = ::open((tmp / "list.fifo").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  test::write_file(tmp / "out/OUT.BBS", "last good");
  // No core files for SIGQUIT and SIGXCPU.
  const rlimit none{0, 0};
  rlimit had{};
  ::getrlimit(RLIMIT_CORE, &had);
  ::setrlimit(RLIMIT_CORE, &none);
  for (const int sig :
       {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGKILL}) {
    const pid_t pid = start(
        {AREASTAMP_EXE, tmp / "list.fifo", tmp / "files", tmp / "out/OUT.BBS"});
    ASSERT_GT(pid, 0);
    // Everything open, the run waits for its list.
    EXPECT_TRUE(sleeps_in_io(pid)) << sig;
    ::kill(pid, sig);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == sig) << sig;
    EXPECT_EQ(test::read_file(tmp / "out/OUT.BBS"), "last good") << sig;
    EXPECT_EQ(test::names_in(tmp / "out"), "OUT.BBS") << sig;
  }
  ::setrlimit(RLIMIT_CORE, &had);
  ::close(writer);
}

// OUT named as one of the program's own descriptors is written through
// it where it stands: appending stays appending, nothing before or after
// the list is lost, and nothing is cut or replaced.
TEST_F(CliTest, OwnDescriptorsAreWrittenWhereTheyStand) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  const std::string stamped = "GOOD.ZIP       123456 03/05/94 x\r\n";
  const std::string run = test::program_command() + " '" + tmp / "list.bbs" +
                          "' '" + tmp / "files" + "' ";
  const std::string log = "'" + tmp / "log" + "'";
  struct Case {
    std::string command;
    std::string before, after;
  } cases[] = {
      {"export TZ; { echo header; " + run + "/dev/stdout; echo footer; } >" +
           log,
       "", "header\n" + stamped + "footer\n"},
      {run + "/dev/stdout >>" + log, "old\n", "old\n" + stamped},
      {run + "/dev/fd/3 3>>" + log, "old\n", "old\n" + stamped},
      {run + "/proc/self/fd/1 1<>" + log, std::string(40, '.'),
       stamped + std::string(40 - stamped.size(), '.')},
  };
  for (const Case& c : cases) {
    test::write_file(tmp / "log", c.before);
    struct stat before, after;
    ASSERT_EQ(::stat((tmp / "log").c_str(), &before), 0);
    EXPECT_EQ(test::run_shell(c.command), 0) << c.command;
    EXPECT_EQ(test::read_file(tmp / "log"), c.after) << c.command;
    ASSERT_EQ(::stat((tmp / "log").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << c.command;
  }
  // The list through the same descriptor names is still refused.
  test::write_file(tmp / "log", "GOOD.ZIP x\r\n");
  EXPECT_EQ(test::run_shell(test::program_command() + " /dev/stdin '" +
                            tmp / "files" + "' /dev/stdout <" + log + " >>" +
                            log + " 2>/dev/null"),
            1);
  EXPECT_EQ(test::read_file(tmp / "log"), "GOOD.ZIP x\r\n");
}

// A DIR this user may not search is no area of missing files: the run
// fails and OUT stays as it was.
TEST_F(CliTest, DirectoryThatMayNotBeSearchedEndsTheRun) {
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "root, and no setpriv";
  if (::geteuid() != 0) GTEST_SKIP() << "needs a folder of another user";
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((tmp / "out").c_str(), 0777), 0);
  test::write_file(tmp / "out/out.bbs", "last good");
  ASSERT_EQ(::chmod((tmp / "out/out.bbs").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((tmp / "list.bbs").c_str(), 0644), 0);
  // Closed to others, or readable but not searchable by them.
  for (const mode_t mode : {0700, 0776}) {
    ASSERT_EQ(::chmod((tmp / "files").c_str(), mode), 0);
    const RunResult r = test::run_program(
        argv_of(user, {tmp / "list.bbs", tmp / "files", tmp / "out/out.bbs"}),
        "/dev/null", user.executable.c_str());
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err,
              user.program + ": couldn't search '" + tmp / "files" + "'");
    EXPECT_EQ(test::read_file(tmp / "out/out.bbs"), "last good");
    EXPECT_EQ(test::names_in(tmp / "out"), "out.bbs");
  }
  ::chmod((tmp / "files").c_str(), 0755);
}

// OUT's POSIX ACL and extended attributes go over to the new file; an ACL
// that the folder would give a new file does not come with it.
TEST_F(CliTest, OutputKeepsItsAclAndExtendedAttributes) {
  if (::access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "no setfacl";
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  const std::string out = tmp / "out/with.bbs", bare = tmp / "out/bare.bbs";
  test::write_file(out, "old");
  test::write_file(bare, "old");
  ASSERT_EQ(::chmod(bare.c_str(), 0640), 0);
  if (test::run_shell("setfacl -m u:65534:r--,m::r-- '" + out +
                      "' 2>/dev/null && setfacl -d -m u:65534:rw- '" +
                      tmp / "out" + "'") != 0)
    GTEST_SKIP() << "no ACLs on this file system";
  ASSERT_EQ(::setxattr(out.c_str(), "user.area", "uploads", 7, 0), 0);
  const auto acl = [](const std::string& path) {
    const std::string copy = path + ".acl";
    test::run_shell("getfacl -cp '" + path + "' >'" + copy + "'");
    std::string text = test::read_file(copy);
    ::unlink(copy.c_str());
    return text;
  };
  const std::string had = acl(out), bare_had = acl(bare);
  for (const std::string& path : {out, bare}) {
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const RunResult r = run(tmp / "list.bbs", tmp / "files", path);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(path), "GOOD.ZIP       123456 03/05/94 x\r\n");
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino) << "replaced, not cut";
    EXPECT_EQ(before.st_mode, after.st_mode);
  }
  EXPECT_EQ(acl(out), had);
  EXPECT_NE(had.find("mask::r--"), std::string::npos);
  EXPECT_EQ(acl(bare), bare_had) << "no ACL from the folder";
  char value[16] = {};
  EXPECT_EQ(::getxattr(out.c_str(), "user.area", value, sizeof value), 7);
  EXPECT_STREQ(value, "uploads");
}

// A writer who cannot give the new file OUT's owner writes OUT in place:
// it keeps its owner, group and rights, and no file is left beside it.
TEST_F(CliTest, OwnerThatCannotBeKeptHasOutWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "no setpriv";
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  ASSERT_EQ(::chmod((tmp / "list.bbs").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((tmp / "out").c_str(), 0777), 0);  // past the umask
  test::write_file(tmp / "out/out.bbs", "a longer old list");
  ASSERT_EQ(::chmod((tmp / "out/out.bbs").c_str(), 0666), 0);
  struct stat before, after;
  ASSERT_EQ(::stat((tmp / "out/out.bbs").c_str(), &before), 0);
  const RunResult r = test::run_program(
      argv_of(user, {tmp / "list.bbs", tmp / "files", tmp / "out/out.bbs"}),
      "/dev/null", user.executable.c_str());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::read_file(tmp / "out/out.bbs"),
            "GOOD.ZIP       123456 03/05/94 x\r\n");
  ASSERT_EQ(::stat((tmp / "out/out.bbs").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(test::names_in(tmp / "out"), "out.bbs");
}

// The same where OUT cannot grow to the new list's length (a full disk):
// OUT is kept as it was, whole, and the run ends with "couldn't write".
TEST_F(CliTest, OutWrittenInPlaceOnAFullDiskIsKeptWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "no setpriv";
  std::string list;
  for (int i = 0; i < 2000; ++i) list += "GOOD.ZIP x\r\n";  // 68,000 bytes out
  test::write_file(tmp / "list.bbs", list);
  ASSERT_EQ(::chmod((tmp / "list.bbs").c_str(), 0644), 0);
  // 64 pages: OUT's 6, 38 taken, so that the new list's 17 fit but OUT
  // cannot grow by 11 more.
  const std::string small = tmp / "small";
  ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
  if (test::run_shell("mount -t tmpfs -o size=256k,mode=0777 tmpfs '" + small +
                      "' 2>/dev/null") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string old(24576, 'o');
  test::write_file(small + "/out.bbs", old);
  ASSERT_EQ(::chmod((small + "/out.bbs").c_str(), 0666), 0);
  test::write_file(small + "/taken", std::string(std::size_t{38} * 4096, 't'));
  const RunResult r = test::run_program(
      argv_of(user, {tmp / "list.bbs", tmp / "files", small + "/out.bbs"}),
      "/dev/null", user.executable.c_str());
  const std::string kept = test::read_file(small + "/out.bbs");
  const std::string names = test::names_in(small);
  test::run_shell("umount '" + small + "'");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, user.program + ": couldn't write '" + small + "/out.bbs'");
  EXPECT_TRUE(kept == old) << kept.size() << " bytes";
  EXPECT_EQ(names, "out.bbs taken");
}

// A folder that lets no name go (chattr +a) has OUT written in place, as
// it always was, run after run, and nothing is left in it.
TEST_F(CliTest, AppendOnlyFolder) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  if (test::run_shell("chattr +a '" + tmp / "out" + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "no chattr +a here (needs root and a file system with it)";
  for (int run_number = 0; run_number < 3; ++run_number) {
    const RunResult r =
        run(tmp / "list.bbs", tmp / "files", tmp / "out/out.bbs");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(test::read_file(tmp / "out/out.bbs"),
              "GOOD.ZIP       123456 03/05/94 x\r\n");
    EXPECT_EQ(test::names_in(tmp / "out"), "out.bbs");
  }
  test::run_shell("chattr -a '" + tmp / "out" + "'");
}

// Root's nightly run against another user who keeps making and removing a
// link at OUT's name in a sticky folder, leading to a root-only file: in
// every run the file stays as it was, whatever the kernel's own settings.
TEST_F(CliTest, RacedLinkAtOutsNameNeverLeadsTheOutputAway) {
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root and setpriv";
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  test::write_file(tmp / "list.bbs", "* root's own line\r\nGOOD.ZIP x\r\n");
  ASSERT_EQ(::mkdir((tmp / "pub").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((tmp / "pub").c_str(), 01777), 0);
  ASSERT_EQ(::mkdir((tmp / "root").c_str(), 0700), 0);
  test::write_file(tmp / "root/secret", "root only");
  ASSERT_EQ(::chmod((tmp / "root/secret").c_str(), 0600), 0);
  const std::string out = tmp / "pub/FILES.NEW";
  const pid_t flipper =
      start({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
             "--clear-groups", "/bin/sh", "-c",
             "while :; do ln -s '" + tmp / "root/secret" + "' '" + out +
                 "'; rm -f '" + out + "'; done"});
  ASSERT_GT(flipper, 0);
  int replaced = 0, refused = 0;
  for (int i = 0; i < 300; ++i) {
    const RunResult r = run(tmp / "list.bbs", tmp / "files", out);
    if (r.status == 0) {
      ++replaced;
      struct stat st;
      if (::lstat(out.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(out.c_str());  // renamed away, as the nightly script does
    } else {
      ++refused;
      EXPECT_TRUE(r.err.find("couldn't create") != std::string::npos ||
                  r.err.find("couldn't write") != std::string::npos)
          << r.err;
    }
  }
  ::kill(-flipper, SIGKILL);
  ::waitpid(flipper, nullptr, 0);
  EXPECT_EQ(test::read_file(tmp / "root/secret"), "root only");
  struct stat st;
  ASSERT_EQ(::stat((tmp / "root/secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(test::names_in(tmp / "root"), "secret");
  EXPECT_EQ(replaced + refused, 300);
}

// A download area that may be searched but not listed (mode 711): names
// spelled exactly as on disk are still found, whatever the case fallback
// cannot do.
TEST_F(CliTest, DirectoryThatCannotBeListed) {
  const test::Unprivileged user = test::unprivileged(tmp.path());
  if (user.executable.empty()) GTEST_SKIP() << "root, and no setpriv";
  ASSERT_EQ(::mkdir((tmp / "area").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((tmp / "out").c_str(), 0777), 0);
  test::make_file(tmp / "area/TEDIT21.ZIP", 54, test::kMarch1994);
  test::make_file(tmp / "area/lower.zip", 3, test::kMarch1994);
  test::make_file(tmp / "area/Mixed.Zip", 4, test::kMarch1994);
  // Others may only search; the owner too when the tests are not root.
  ASSERT_EQ(::chmod((tmp / "area").c_str(), ::geteuid() == 0 ? 0711 : 0311), 0);
  test::write_file(tmp / "list.bbs",
                   "NONE.ZIP first a miss\r\n"
                   "TEDIT21.ZIP editor\r\n"
                   "LOWER.ZIP lower\r\n"
                   "MIXED.ZIP only findable by listing\r\n"
                   "Mixed.Zip spelled as on disk\r\n");
  ASSERT_EQ(::chmod((tmp / "list.bbs").c_str(), 0644), 0);
  const RunResult r = test::run_program(
      argv_of(user, {tmp / "list.bbs", tmp / "area", tmp / "out/out.bbs"}),
      "/dev/null", user.executable.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(tmp / "out/out.bbs"),
            "NONE.ZIP first a miss\r\n"
            "TEDIT21.ZIP        54 03/05/94 editor\r\n"
            "LOWER.ZIP           3 03/05/94 lower\r\n"
            "MIXED.ZIP only findable by listing\r\n"
            "Mixed.Zip           4 03/05/94 spelled as on disk\r\n");
  const std::string shown = lower(tmp / "area/");
  EXPECT_EQ(r.err, user.program + ": warning: '" + shown +
                       "none.zip' not found, skipped.\n" + user.program +
                       ": warning: '" + shown +
                       "mixed.zip' not found, skipped.\n");
}

TEST_F(CliTest, DirectoryTypedInUpperCaseIsUsedAsTyped) {
  ASSERT_EQ(::mkdir((tmp / "Area").c_str(), 0755), 0);
  test::make_file(tmp / "Area/X.ZIP", 1, 0);
  test::write_file(tmp / "list.bbs", "X.ZIP x\r\nY.ZIP y\r\n");
  const RunResult r = run(tmp / "list.bbs", tmp / "Area", tmp / "out.bbs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::read_file(tmp / "out.bbs"),
            "X.ZIP               1 01/01/70 x\r\nY.ZIP y\r\n");
  EXPECT_EQ(r.err, "./areastamp: warning: '" + lower(tmp / "Area/y.zip") +
                       "' not found, skipped.\n");
}

TEST_F(CliTest, MissingOrPlainFileDirectoryWarnsEveryEntry) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n comment\r\n");
  for (const std::string& dir : {tmp / "nodir", tmp / "list.bbs"}) {
    const RunResult r = run(tmp / "list.bbs", dir, tmp / "out.bbs");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_file(tmp / "out.bbs"), "GOOD.ZIP x\r\n comment\r\n");
    EXPECT_NE(r.err.find("good.zip' not found, skipped.\n"), std::string::npos);
  }
}

// Built with a sanitizer, which reserves address space and opens files of
// its own as it checks: limits of either measure the sanitizer.
bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
  return true;
#endif
#endif
  return false;
}

// Under a limit of open files, DIR or its listing may not open: the run
// then ends as a failure, never with every entry "not found". Each limit
// gives the exact output, or status 1 with one fatal message.
TEST_F(CliTest, DescriptorLimitIsNoMissingFile) {
  if (sanitized())
    GTEST_SKIP() << "the sanitizers open files of their own as they check";
  test::write_file(tmp / "list.bbs", "good.zip found by listing\r\n");
  const std::string program = lower(AREASTAMP_EXE);
  const std::string fatal[] = {
      program + ": couldn't open '" + tmp / "list.bbs" + "'",
      program + ": couldn't create '" + tmp / "out.bbs" + "'",
      program + ": couldn't search '" + tmp / "files" + "'",
  };
  const auto run_under = [&](int limit, const std::string& args) {
    return test::run_shell("sh -c 'ulimit -n " + std::to_string(limit) +
                           " && exec \"$0\" \"$@\"' " +
                           test::program_command() + args + " 2>'" +
                           tmp / "err" + "' </dev/null >/dev/null");
  };
  // The descriptors that the tests' runner leaves open count too: start
  // from the lowest limit at which the program can say its usage.
  int lowest = 3;
  while (lowest < 64 &&
         !(run_under(lowest, "") == 1 &&
           test::read_file(tmp / "err").rfind("usage: ", 0) == 0))
    ++lowest;
  bool searched = false;
  for (int limit = lowest; limit <= lowest + 8; ++limit) {
    ::unlink((tmp / "out.bbs").c_str());
    std::string args = " '" + tmp / "list.bbs";
    for (const std::string& word : {tmp / "files", tmp / "out.bbs"})
      args.append("' '").append(word);
    const int status = run_under(limit, args + "'");
    const std::string err = test::read_file(tmp / "err");
    // Below some limit the program cannot even be loaded; that is the
    // loader's, not ours.
    if (status == 127 && err.find("shared librar") != std::string::npos)
      continue;
    if (status == 0) {
      EXPECT_EQ(err, "") << limit;
      EXPECT_EQ(test::read_file(tmp / "out.bbs"),
                "good.zip       123456 03/05/94 found by listing\r\n");
      break;
    }
    EXPECT_EQ(status, 1) << limit;
    EXPECT_TRUE(err == fatal[0] || err == fatal[1] || err == fatal[2])
        << limit << ": " << err;
    if (err == fatal[2]) searched = true;
  }
  EXPECT_TRUE(searched) << "no limit left DIR or its listing unopened";
}

// Daemons and cron may start the program with standard descriptors closed:
// then no list may take their numbers, or warnings would land in OUT.
TEST_F(CliTest, ClosedStandardDescriptors) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\nGONE.ZIP y\r\n");
  const std::string expected =
      "GOOD.ZIP       123456 03/05/94 x\r\nGONE.ZIP y\r\n";
  const std::string args = "'" + tmp / "list.bbs" + "' '" + tmp / "files" +
                           "' '" + tmp / "out.bbs" + "'";
  for (const char* closing : {"<&- 2>&-", ">&- 2>&-", "<&- >&- 2>&-"}) {
    EXPECT_EQ(
        test::run_shell(test::program_command() + " " + args + " " + closing),
        0)
        << closing;
    EXPECT_EQ(test::read_file(tmp / "out.bbs"), expected) << closing;
  }
}

// Where /dev/null cannot be opened for writing (a read-only bind mount over
// it) or at all (a chroot without it), closed standard descriptors are
// still held, so warnings never end up in OUT. A private mount namespace
// takes /dev/null away from the program alone.
TEST_F(CliTest, ClosedStandardDescriptorsWithoutDevNull) {
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
  if (test::run_shell("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "no unshare, or no right to make a mount namespace";
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\nGONE.ZIP y\r\n");
  test::write_file(tmp / "fake", "fake\n");
  const std::string expected =
      "GOOD.ZIP       123456 03/05/94 x\r\nGONE.ZIP y\r\n";
  // Each ends with status 77 where it could not be set up.
  const char* const setups[] = {
      "mount --bind \"$FAKE\" /dev/null && mount -o remount,bind,ro /dev/null "
      "&& ! test -w /dev/null",
      "mount -t tmpfs tmpfs /dev && ! test -e /dev/null",
  };
  for (const char* setup : setups) {
    const auto run_without_null = [&](const std::string& out,
                                      const char* redirections) {
      std::string command = "ERR='" + tmp / "err" + "' FAKE='" + tmp / "fake" +
                            "' unshare -m sh -c '";
      command += setup;
      command += " || exit 77; exec \"$@\" ";
      command += redirections;
      command += "' sh " + test::program_command();
      for (const std::string& arg : {tmp / "list.bbs", tmp / "files", out})
        command += " '" + arg + "'";
      return test::run_shell(command);
    };
    for (const char* closing : {">&- 2>&-", "<&- 2>&-", "<&- >&- 2>&-"}) {
      const int status = run_without_null(tmp / "out.bbs", closing);
      if (status == 77) GTEST_SKIP() << "cannot set up: " << setup;
      EXPECT_EQ(status, 0) << setup << " " << closing;
      EXPECT_EQ(test::read_file(tmp / "out.bbs"), expected)
          << setup << " " << closing;
    }
    // A closed standard output named as OUT is refused, not a pipe that
    // nobody reads.
    EXPECT_EQ(run_without_null("/proc/self/fd/1", ">&- 2>\"$ERR\""), 1)
        << setup;
    EXPECT_EQ(test::read_file(tmp / "err"),
              lower(AREASTAMP_EXE) + ": couldn't create '/proc/self/fd/1'")
        << setup;
  }
}

// A log reader that stops early (head) must not cost the output: the
// warnings that cannot be written are dropped and the run completes.
TEST_F(CliTest, ClosedPipeOnStandardError) {
  std::string list, expected;
  for (int i = 0; i < 20000; ++i)
    list += "GONE" + std::to_string(i) + ".ZIP x\r\n";
  list += "GOOD.ZIP x\r\n";
  test::write_file(tmp / "list.bbs", list);
  const std::string command =
      "bash -c '\"$@\" 2>&1 >/dev/null | head -n 1 >/dev/null; exit "
      "${PIPESTATUS[0]}' bash " +
      test::program_command() + " '" + tmp / "list.bbs" + "' '" +
      tmp / "files" + "' '" + tmp / "out.bbs" + "'";
  EXPECT_EQ(test::run_shell(command), 0);
  EXPECT_TRUE(test::read_file(tmp / "out.bbs") ==
              list.substr(0, list.size() - 12) +
                  "GOOD.ZIP       123456 03/05/94 x\r\n");
}

// Runs the program with standard error the write end of a non-blocking
// pipe, as some supervisors and language runtimes hand it down. The reader
// starts once the program has filled the pipe and waits for room, and
// keeps at most keep bytes before it closes the pipe. Status -1 when the
// program did not exit normally within a minute.
RunResult run_with_nonblocking_stderr(const std::vector<std::string>& argv,
                                      std::size_t keep) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // O_NONBLOCK belongs to the pipe's description, which the program shares.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const std::vector<std::string> words = test::program_words(argv);
  std::vector<char*> args;
  args.reserve(words.size() + 1);
  for (const std::string& a : words)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char tz[] = "TZ=UTC";
  char* env[] = {tz, nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, test::emulated() ? args[0] : AREASTAMP_EXE, &actions,
                  nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throw std::runtime_error("cannot start the program");
  }
  // An emulator's own calls are all that /proc shows.
  if (test::emulated())
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  else
    sleeps_in_io(pid);
  RunResult result;
  char buffer[65536];
  while (result.err.size() < keep) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.err.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int wstatus = 0;
  for (int waited = 0;; ++waited) {
    const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) break;
    if (r < 0 || waited == 6000) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

// A non-blocking pipe on standard error: a full one is a slow reader, not
// a lost one (every warning arrives, in order); one whose reader goes
// drops the rest of the warnings. Either way the run completes.
TEST_F(CliTest, NonBlockingStandardError) {
  std::string list, warnings;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "gone" + std::to_string(i) + ".zip";
    list += name + " x\r\n";
    warnings += "./areastamp: warning: '" + lower(tmp / "files/") + name +
                "' not found, skipped.\n";
  }
  list += "GOOD.ZIP x\r\n";
  test::write_file(tmp / "list.bbs", list);
  ASSERT_GT(warnings.size(), std::size_t{4} << 16) << "more than a pipe holds";
  const struct {
    const char* reader;
    std::size_t keep;  // bytes read before the reader goes
  } rows[] = {
      {"late", std::string::npos},
      {"going", 1000},
  };
  for (const auto& row : rows) {
    const RunResult r = run_with_nonblocking_stderr(
        {"./AreaStamp", tmp / "list.bbs", tmp / "files", tmp / "out.bbs"},
        row.keep);
    EXPECT_EQ(r.status, 0) << row.reader;
    if (row.keep == std::string::npos) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5000);
      EXPECT_TRUE(r.err == warnings) << row.reader;
    }
    EXPECT_TRUE(test::read_file(tmp / "out.bbs") ==
                list.substr(0, list.size() - 12) +
                    "GOOD.ZIP       123456 03/05/94 x\r\n")
        << row.reader;
  }
}

// An output pipe whose reader is gone is a write error, not a signal.
TEST_F(CliTest, ClosedPipeAsOutput) {
  // More than a pipe holds, so the program meets the closed end.
  test::write_file(tmp / "list.bbs",
                   std::string(std::size_t{1} << 20, ' ') + "\r\n");
  const std::string command =
      "bash -c 'err=$1; shift; \"$@\" /dev/stdout 2>\"$err\" | true; exit "
      "${PIPESTATUS[0]}' bash '" +
      tmp / "err" + "' " + test::program_command() + " '" + tmp / "list.bbs" +
      "' '" + tmp / "files" + "'";
  EXPECT_EQ(test::run_shell(command), 1);
  EXPECT_EQ(test::read_file(tmp / "err"),
            lower(AREASTAMP_EXE) + ": couldn't write '/dev/stdout'");
}

// A file-size limit (ulimit -f) ends the run as a full disk does: with
// "couldn't write" and status 1, not with SIGXFSZ and a core dump; the
// last good output stays, and nothing of the run's is left.
TEST_F(CliTest, FileSizeLimitIsAWriteError) {
  std::string list;
  for (int i = 0; i < 20000; ++i) list += "GOOD.ZIP x\r\n";
  test::write_file(tmp / "list.bbs", list);
  // 100 blocks are 51,200 or 102,400 bytes, by the shell.
  const std::string command = "ulimit -f 100 && " + test::program_command() +
                              " '" + tmp / "list.bbs" + "' '" + tmp / "files" +
                              "' '" + tmp / "out.bbs" + "' 2>'" + tmp / "err" +
                              "'";
  for (const bool existed : {false, true}) {
    if (existed) test::write_file(tmp / "out.bbs", "last good\r\n");
    EXPECT_EQ(test::run_shell(command), 1);
    EXPECT_EQ(
        test::read_file(tmp / "err"),
        lower(AREASTAMP_EXE) + ": couldn't write '" + tmp / "out.bbs" + "'");
    EXPECT_EQ(test::exists(tmp / "out.bbs"), existed);
    EXPECT_EQ(test::read_file(tmp / "out.bbs"), existed ? "last good\r\n" : "");
    EXPECT_EQ(test::names_in(tmp.path()),
              existed ? "err files list.bbs out.bbs" : "err files list.bbs");
  }
}

// A character device named as both list and output holds no list to lose.
TEST_F(CliTest, NullDeviceAsListAndOutput) {
  const RunResult r = run("/dev/null", tmp / "files", "/dev/null");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// Dates are what the C library's local time says for each file, whatever
// came before in the list: here half an hour of summer time inside one
// UTC day, three hours east.
TEST_F(CliTest, DatesDoNotDependOnTheOrderOfTheList) {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kApril10 = kHour * 24 * 99;  // 1970-04-10 00:00 UTC
  test::make_file(tmp / "files/noon.zip", 1, kApril10 + 12 * kHour);
  test::make_file(tmp / "files/late.zip", 2, kApril10 + 22 * kHour);
  const std::string noon = "NOON.ZIP            1 04/10/70 n\r\n";
  const std::string late = "LATE.ZIP            2 04/11/70 l\r\n";
  for (const bool noon_first : {true, false}) {
    test::write_file(tmp / "list.bbs", noon_first
                                           ? "NOON.ZIP n\r\nLATE.ZIP l\r\n"
                                           : "LATE.ZIP l\r\nNOON.ZIP n\r\n");
    const RunResult r = test::run_program(
        {"./AreaStamp", tmp / "list.bbs", tmp / "files", tmp / "out.bbs"},
        "/dev/null", AREASTAMP_EXE, "ZZZ0YYY-3,J100/22,J101/1:30");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(test::read_file(tmp / "out.bbs"),
              noon_first ? noon + late : late + noon);
  }
}

TEST_F(CliTest, ReadsFromAndWritesIntoPipes) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  const std::string command = "cat '" + tmp / "list.bbs" + "' | TZ=UTC " +
                              test::program_command() + " /dev/stdin '" +
                              tmp / "files" + "' /dev/stdout | cat > '" +
                              tmp / "out.bbs" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(test::read_file(tmp / "out.bbs"),
            "GOOD.ZIP       123456 03/05/94 x\r\n");
}

// A 10 MB line and an area of 100,000 names in the wrong case: the output
// must still be exact.
TEST_F(CliTest, HugeLineAndHugeDirectory) {
  ASSERT_EQ(::mkdir((tmp / "big").c_str(), 0755), 0);
  for (int i = 0; i < 100000; ++i)
    test::make_file(tmp / ("big/F" + std::to_string(i) + ".ZIP"), i,
                    test::kMarch1994);
  std::string list =
      "F7.ZIP " + std::string(std::size_t{10} << 20, 'd') + "\r\n";
  std::string expected = "F7.ZIP              7 03/05/94 " +
                         std::string(std::size_t{10} << 20, 'd') + "\r\n";
  for (int i = 99990; i < 100000; ++i) {
    list += "f" + std::to_string(i) + ".zip x\r\n";
    expected += "f" + std::to_string(i) + ".zip      " + std::to_string(i) +
                " 03/05/94 x\r\n";
  }
  list += std::string(std::size_t{3} << 20, ' ') + "F1.ZIP\r\n";
  expected += std::string(std::size_t{3} << 20, ' ') + "F1.ZIP\r\n";
  test::write_file(tmp / "list.bbs", list);
  const RunResult r = run(tmp / "list.bbs", tmp / "big", tmp / "out.bbs");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(test::read_file(tmp / "out.bbs") == expected);
}

}  // namespace
}  // namespace areastamp

namespace areastamp {
namespace {

// Why an address-space limit cannot be measured in this build, or null.
const char* address_limits_unmeasurable() {
  if (sanitized())
    return "the sanitizers reserve more address space than any limit";
  if (test::emulated())
    return "an emulator reserves the address space of the program it runs: "
           "a limit would measure the emulator";
  return nullptr;
}

// Every address-space limit (ulimit -v) at which the program starts gives
// the exact output, or "out of memory" with status 1, OUT as it was and no
// new file left behind: never a signal, whatever the C++ runtime has kept
// for exceptions. From the lowest such limit in steps of 16 KB over the
// first megabyte, where each allocation of the start fails in turn, then
// of 128 KB up to 6 MB further, and 16, 32 and 64 MB, where it completes. On
// one processor and with the pool, over an area that must be listed, the index
// growing past each limit on the way (on a pool thread, where there is one),
// with warnings before the message.
TEST_F(CliTest, EveryAddressSpaceLimitEndsWithTheOutputOrAMessage) {
  if (const char* why = address_limits_unmeasurable()) GTEST_SKIP() << why;
  const std::string area = tmp / "area";
  ASSERT_EQ(::mkdir(area.c_str(), 0755), 0);
  std::string list = "first.zip x\r\ngone1.zip y\r\n";
  test::write_file(area + "/first.zip", "");
  for (int i = 0; i < 20000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%05d.ZIP", i);
    test::write_file(area + "/" + name, "");
    if (i % 3 == 0) list += lower(name) + " desc\r\n";
    if (i == 10000) list += "gone2.zip z\r\n";
  }
  list += "gone3.zip\r\n";
  test::write_file(tmp / "list.bbs", list);
  const std::string old = "the last good list\r\n";

  const std::string program = test::program_command();
  const bool have_taskset =
      test::run_shell("command -v taskset >/dev/null") == 0;
  struct Config {
    const char* what;
    std::string prefix;
    std::string folder;  // OUT's, and nothing else's
    std::string failures;
  } configs[] = {
      {"one processor", have_taskset ? "taskset -c 0 " : "", tmp / "one", {}},
      {"the pool", "", tmp / "pool", {}}};
  // The status of one run under a limit of kilobytes, what it wrote to
  // standard error in err. taskset starts the shell that sets the limit, so
  // that the limit counts the program alone.
  const auto run_under = [&](long kilobytes, const Config& config) {
    const std::string out = config.folder + "/out.bbs";
    test::write_file(out, old);
    return test::run_shell(
        config.prefix + "sh -c 'ulimit -v " + std::to_string(kilobytes) +
        " && exec \"$0\" \"$@\"' " + program + " '" + tmp / "list.bbs" + "' '" +
        area + "' '" + out + "' 2>'" + config.folder + "/../err-" +
        config.what + "' </dev/null >/dev/null");
  };
  for (const Config& config : configs)
    ASSERT_EQ(::mkdir(config.folder.c_str(), 0755), 0);
  ASSERT_EQ(run_under(1 << 20, configs[0]), 0);
  const std::string expected = test::read_file(configs[0].folder + "/out.bbs");
  const std::string warnings = test::read_file(tmp / "err-one processor");
  ASSERT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 3);

  // The loader's own failures, before the program runs: the dynamic
  // loader exits with 127, and the loader in a static program's C library
  // crashes (SIGSEGV) where its first allocation fails. The lowest limit
  // above them: found on one processor, where it is the lowest.
  const auto loaded = [&](long kilobytes) {
    const int status = run_under(kilobytes, configs[0]);
    return status != 127 && !(AREASTAMP_STATIC && status == 128 + SIGSEGV);
  };
  long low = 1024, high = 65536;
  ASSERT_FALSE(loaded(low));
  ASSERT_TRUE(loaded(high));
  while (high - low > 1) {
    const long mid = (low + high) / 2;
    (loaded(mid) ? high : low) = mid;
  }

  const std::string named = lower(AREASTAMP_EXE) + ": out of memory";
  const std::string nameless = "areastamp: out of memory";
  const auto ends_with = [](const std::string& s, const std::string& end) {
    return s.size() >= end.size() &&
           s.compare(s.size() - end.size(), end.size(), end) == 0;
  };
  std::vector<std::thread> threads;
  for (Config& config : configs)
    threads.emplace_back([&] {
      for (long kb = high; kb <= 65536; kb = kb < high + 1024   ? kb + 16
                                             : kb < high + 6144 ? kb + 128
                                             : kb < 16384       ? 16384
                                                                : kb * 2) {
        const int status = run_under(kb, config);
        const std::string said =
            test::read_file(tmp / ("err-" + std::string(config.what)));
        const std::string out = test::read_file(config.folder + "/out.bbs");
        // The message ends what was said, after whole warnings only.
        const std::string& message = ends_with(said, named) ? named : nameless;
        const std::size_t before =
            said.size() - std::min(said.size(), message.size());
        const bool right =
            status == 0
                ? said == warnings && out == expected
                : status == 1 && ends_with(said, message) && out == old &&
                      warnings.compare(0, before, said, 0, before) == 0 &&
                      (before == 0 || said[before - 1] == '\n');
        const std::string left = test::names_in(config.folder);
        // What the program needs is a few megabytes beyond its libraries.
        if (!right || left != "out.bbs" || (kb >= 16384 && status != 0))
          config.failures += std::to_string(kb) + " KB: status " +
                             std::to_string(status) + ", " +
                             said.substr(said.size() - std::min<std::size_t>(
                                                           said.size(), 80)) +
                             ", left " + left + "\n";
      }
    });
  for (std::thread& t : threads) t.join();
  for (const Config& config : configs)
    EXPECT_EQ(config.failures, "") << config.what << " from " << high << " KB";
  if (!have_taskset) GTEST_SKIP() << "no taskset: both runs used the pool";
}

// Control bytes typed in a name reach no terminal through a message.
TEST_F(CliTest, ControlBytesOfTheArgumentsAreShown) {
  const std::string list = tmp / "evil\x1b]0;pwned\x07/FILES.BBS";
  const RunResult r = run(list, tmp / "files", tmp / "out.bbs");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "./areastamp: couldn't open '" + tmp / "evil?]0;pwned?" +
                       "/FILES.BBS'");
}

}  // namespace
}  // namespace areastamp
