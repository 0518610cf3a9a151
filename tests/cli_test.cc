// Runs the built program on small areas made in a temporary folder and
// compares its output bytes, its messages and its exit status exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
