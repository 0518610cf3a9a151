// Sizes and times past what 32 bits hold, through the real platform and
// through the built program: files of 2 GiB and more (sparse) and dates
// before 1901-12-13 and past 2038-01-19, which a build with a 32-bit off_t
// or time_t reports as not found. The same rows run on every build: the
// native one, i386 and, under qemu-user, arm64, armhf, powerpc and s390x.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "listing.h"
#include "posix_platform.h"
#include "test_util.h"

namespace areastamp {
namespace {

using test::TempDir;

struct Row {
  const char* name;  // the test's name
  std::int64_t size;
  std::int64_t mtime;    // seconds since 1970-01-01 00:00:00 UTC
  const char* utc;       // the date in UTC
  const char* new_york;  // and in America/New_York, which has summer time
};

constexpr std::int64_t kGiB = std::int64_t{1} << 30;

const Row kRows[] = {
    // Sizes, dated 1994-03-05 12:00 UTC (07:00 in New York).
    {"Size2GiBLess1", 2 * kGiB - 1, test::kMarch1994, "03/05/94", "03/05/94"},
    {"Size2GiB", 2 * kGiB, test::kMarch1994, "03/05/94", "03/05/94"},
    {"Size4GiBAnd7", 4 * kGiB + 7, test::kMarch1994, "03/05/94", "03/05/94"},
    {"Size5GiB", 5 * kGiB, test::kMarch1994, "03/05/94", "03/05/94"},
    // Times. -2^31 is 1901-12-13 20:45:52 UTC; 2^31 - 1 is 2038-01-19
    // 03:14:07 UTC, 22:14:07 the day before in New York.
    {"TimeMinus2To31", 1, -(std::int64_t{1} << 31), "12/13/01", "12/13/01"},
    {"TimeMinus1", 1, -1, "12/31/69", "12/31/69"},
    {"Time2To31Less1", 1, (std::int64_t{1} << 31) - 1, "01/19/38", "01/18/38"},
    {"Time2To31", 1, std::int64_t{1} << 31, "01/19/38", "01/18/38"},
    // 04:30 UTC in July: 00:30 in New York on summer time, which the zone's
    // rules give for years past its table too (on standard time it would
    // be the day before).
    {"Time2040Summer", 1, 2224729800, "07/01/40", "07/01/40"},
    {"Time2100Summer", 1, 4118099400, "07/01/00", "07/01/00"},
    // 2400-02-29 04:30 UTC (2400 is a leap year): 23:30 the day before in
    // New York, on standard time.
    {"Time2400LeapDay", 1, 13574579400, "02/29/00", "02/28/00"},
};

// Sets TZ for this process and puts it back afterwards.
class ZoneSetting {
 public:
  explicit ZoneSetting(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneSetting() {
    if (had_)
      ::setenv("TZ", old_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

std::string local_date(const char* tz, std::int64_t seconds) {
  const ZoneSetting zone(tz);
  CalendarDate date{};
  char out[8];
  format_date(PosixLocalTime().date(seconds, &date) ? &date : nullptr, out);
  return std::string(out, 8);
}

// Each row is one file in a new area, once in lower case and once in upper
// case: the second is found through the listing of the directory (readdir),
// which fails on some file systems with 32-bit offsets.
class SizesAndTimes : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir((tmp / "area").c_str(), 0755), 0);
    for (const char* name : {"area/file.bin", "area/UPPER.BIN"}) {
      const std::string why =
          test::try_make_file(tmp / name, GetParam().size, GetParam().mtime);
      if (!why.empty()) GTEST_SKIP() << why;
    }
  }

  TempDir tmp;
};

TEST_P(SizesAndTimes, FoundThroughThePlatform) {
  const Row& row = GetParam();
  PosixPlatform platform;
  auto dir = platform.open_directory((tmp / "area").c_str());
  for (const char* spelled : {"FILE.BIN", "UPPER.BIN"}) {
    std::string lower = spelled;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    FileStatus status;
    ASSERT_EQ(dir->find(lower, spelled, &status), Found::yes) << spelled;
    EXPECT_EQ(status.size, row.size) << spelled;
    EXPECT_EQ(status.mtime, row.mtime) << spelled;
  }
  EXPECT_EQ(local_date("UTC", row.mtime), row.utc);
  EXPECT_EQ(local_date("America/New_York", row.mtime), row.new_york);
}

TEST_P(SizesAndTimes, StampedByTheProgram) {
  const Row& row = GetParam();
  test::write_file(tmp / "files.bbs",
                   "FILE.BIN the file\r\nUPPER.BIN the other\r\n");
  for (const bool utc : {true, false}) {
    const char* tz = utc ? "UTC" : "America/New_York";
    const test::RunResult r = test::run_program(
        {"./AreaStamp", tmp / "files.bbs", tmp / "area", tmp / "out.bbs"},
        "/dev/null", AREASTAMP_EXE, tz);
    EXPECT_EQ(r.status, 0) << tz;
    EXPECT_EQ(r.err, "") << tz;
    // The size right-aligned in 8 columns, or whole where it is longer.
    std::string stamp = std::to_string(row.size);
    if (stamp.size() < 8) stamp.insert(0, 8 - stamp.size(), ' ');
    stamp += ' ';
    stamp += utc ? row.utc : row.new_york;
    std::string expected = "FILE.BIN     ";
    expected.append(stamp).append(" the file\r\nUPPER.BIN    ");
    expected.append(stamp).append(" the other\r\n");
    EXPECT_EQ(test::read_file(tmp / "out.bbs"), expected) << tz;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SizesAndTimes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

// The descriptor of the new file that takes an output's place, or -1.
int new_file_descriptor(const std::string& folder) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    char target[4096] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // Named, or unnamed (O_TMPFILE: "FOLDER/#123 (deleted)").
    if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        (std::strstr(target, "/.areastamp-") != nullptr ||
         (std::strncmp(target, (folder + "/#").c_str(), folder.size() + 2) ==
              0 &&
          std::strstr(target, " (deleted)") != nullptr)))
      found = std::atoi(entry->d_name);
  }
  ::closedir(fds);
  return found;
}

// The descriptor this process has open on the file at path, or -1.
int descriptor_of(const std::string& path) {
  struct stat file;
  if (::stat(path.c_str(), &file) != 0) return -1;
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    struct stat st;
    if (entry->d_name[0] != '.' && fd != ::dirfd(fds) &&
        ::fstat(fd, &st) == 0 && st.st_dev == file.st_dev &&
        st.st_ino == file.st_ino)
      found = fd;
  }
  ::closedir(fds);
  return found;
}

// A list of 2 GiB and more opens, and reads on past 2 GiB; an output goes
// on past 2 GiB. Both files are sparse: the test puts the descriptor that
// the platform opened at 3 GiB itself.
TEST(LargeLists, ReadAndWrittenPastTwoGiB) {
  TempDir tmp;
  const std::string list = tmp / "list.bbs";
  const std::string out = tmp / "out.bbs";
  constexpr off_t kAt = 3 * kGiB;
  const std::string text = "A.ZIP x\r\n";
  {
    const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), kAt),
              static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  PosixPlatform platform;
  auto input = platform.open_input(list.c_str());
  ASSERT_NE(input, nullptr) << "a list of 3 GiB cannot be opened";
  const int in = descriptor_of(list);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::lseek(in, kAt, SEEK_SET), kAt);
  char buffer[64];
  const IoResult read = input->source().read(buffer, sizeof buffer);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.bytes, text.size());
  EXPECT_EQ(std::string(buffer, text.size()), text);

  auto output = input->open_output(out.c_str());
  ASSERT_NE(output, nullptr);
  ByteSink* sink = output->begin();
  ASSERT_NE(sink, nullptr);
  const int fd = new_file_descriptor(tmp.path());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, kAt, SEEK_SET), kAt);
  const IoResult written = sink->write(text.data(), text.size());
  EXPECT_FALSE(written.failed) << "an output stops at 2 GiB";
  EXPECT_EQ(written.bytes, text.size());
  EXPECT_TRUE(sink->close());
  EXPECT_TRUE(output->commit());
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::int64_t>(st.st_size),
            kAt + static_cast<std::int64_t>(text.size()));
}

}  // namespace
}  // namespace areastamp
