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

TEST_F(CliTest, ReadOnlyOutputCannotBeCreated) {
  test::write_file(tmp / "list.bbs", "");
  test::write_file(tmp / "ro.bbs", "keep");
  ASSERT_EQ(::chmod((tmp / "ro.bbs").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((tmp / "list.bbs").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  std::vector<std::string> argv = {"./AreaStamp", tmp / "list.bbs",
                                   tmp / "files", tmp / "ro.bbs"};
  const char* executable = AREASTAMP_EXE;
  std::string program = "./areastamp";
  if (::geteuid() == 0) {
    // Root may write any file: run as nobody, from a copy that nobody can
    // reach wherever the build folder is.
    if (::access("/usr/bin/setpriv", X_OK) != 0)
      GTEST_SKIP() << "root, and no setpriv to drop the rights";
    const std::string copy = tmp / "areastamp";
    test::write_file(copy, test::read_file(AREASTAMP_EXE));
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    argv.erase(argv.begin());
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534",
                               "--clear-groups", copy});
    executable = "/usr/bin/setpriv";
    program = lower(copy);
  }
  const RunResult r = test::run_program(argv, "/dev/null", executable);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, program + ": couldn't create '" + tmp / "ro.bbs" + "'");
  EXPECT_EQ(test::read_file(tmp / "ro.bbs"), "keep");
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

TEST_F(CliTest, ReadsFromAndWritesIntoPipes) {
  test::write_file(tmp / "list.bbs", "GOOD.ZIP x\r\n");
  const std::string command = "cat '" + tmp / "list.bbs" + "' | TZ=UTC '" +
                              AREASTAMP_EXE + "' /dev/stdin '" + tmp / "files" +
                              "' /dev/stdout | cat > '" + tmp / "out.bbs" + "'";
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
