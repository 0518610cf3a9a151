#include "posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_util.h"

namespace areastamp {
namespace {

using test::TempDir;

TEST(PosixDirectory, FindsNamesWhateverTheirCaseOnDisk) {
  TempDir area;
  test::make_file(area / "UPPER.ZIP", 100, test::kMarch1994);
  test::make_file(area / "lower.zip", 200, test::kMarch1994);
  test::make_file(area / "readme", 1, 0);
  test::make_file(area / "README", 2, 0);
  test::make_file(area / "Dup.A", 3, 0);
  test::make_file(area / "DUP.A", 4, 0);
  ASSERT_EQ(::mkdir((area / "SubDir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("lower.zip", (area / "link.zip").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (area / "broken.zip").c_str()), 0);

  PosixPlatform platform;
  auto dir = platform.open_directory(area.path().c_str());
  struct Case {
    const char* name;
    bool found;
    std::int64_t size;
  } cases[] = {
      {"lower.zip", true, 200}, {"upper.zip", true, 100},
      {"readme", true, 1},      {"dup.a", true, 4},
      {"subdir", true, 0},      {"link.zip", true, 200},
      {"broken.zip", false, 0}, {"none.zip", false, 0},
      {"UPPER.ZIP", true, 100}, {"lower.zip", true, 200},
  };
  for (const Case& c : cases) {
    FileStatus status;
    EXPECT_EQ(dir->find(c.name, &status), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(status.size, c.size) << c.name;
    }
  }
  FileStatus status;
  ASSERT_TRUE(dir->find("upper.zip", &status));
  EXPECT_EQ(status.mtime, test::kMarch1994);
}

TEST(PosixDirectory, DirectoryThatCannotBeOpenedFindsNothing) {
  TempDir area;
  test::make_file(area / "plain", 1, 0);
  PosixPlatform platform;
  FileStatus status;
  EXPECT_FALSE(
      platform.open_directory((area / "none").c_str())->find("plain", &status));
  EXPECT_FALSE(platform.open_directory((area / "plain").c_str())
                   ->find("plain", &status));
}

TEST(PosixDirectory, UsesTheDirectoryNameAsTyped) {
  TempDir area;
  ASSERT_EQ(::mkdir((area / "Files").c_str(), 0755), 0);
  test::make_file(area / "Files/A.ZIP", 5, 0);
  PosixPlatform platform;
  FileStatus status;
  EXPECT_TRUE(platform.open_directory((area / "Files").c_str())
                  ->find("a.zip", &status));
}

TEST(PosixPlatform, OutputNamingTheInputIsRefusedBeforeTruncation) {
  TempDir dir;
  test::write_file(dir / "list.bbs", "A.ZIP x\r\n");
  ASSERT_EQ(::link((dir / "list.bbs").c_str(), (dir / "hard.bbs").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  for (const std::string& other :
       {dir / "list.bbs", dir / "hard.bbs", dir / "sub/../list.bbs",
        dir / "./list.bbs"}) {
    PosixPlatform platform;
    auto input = platform.open_input((dir / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(platform.create_output(other.c_str()), nullptr) << other;
    EXPECT_EQ(test::read_file(dir / "list.bbs"), "A.ZIP x\r\n");
  }
}

TEST(PosixPlatform, ExistingOutputIsTruncated) {
  TempDir dir;
  test::write_file(dir / "list.bbs", "");
  test::write_file(dir / "out.bbs", "old contents");
  PosixPlatform platform;
  auto input = platform.open_input((dir / "list.bbs").c_str());
  auto output = platform.create_output((dir / "out.bbs").c_str());
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->close());
  EXPECT_EQ(test::read_file(dir / "out.bbs"), "");
}

}  // namespace
}  // namespace areastamp
