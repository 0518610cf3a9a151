// The Windows platform in process, under wine in CI: lookups, the names
// that are never queried, the same-file refusal, the streams' errors and
// the dates of the system's time zone.
#include "windows_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "listing.h"

namespace areastamp {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh folder under the temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    static int count = 0;
    path_ = fs::temp_directory_path() /
            ("areastamp-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++count));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The path of name in the folder, in UTF-8 as the platform takes it.
  std::string operator/(const std::string& name) const {
    return (path_ / fs::u8path(name)).u8string();
  }

 private:
  fs::path path_;
};

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(fs::u8path(path), std::ios::binary) << content;
}

std::string read_file(const std::string& path) {
  std::ifstream f(fs::u8path(path), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets the modification time, in 100 ns ticks from 1601.
void set_ticks(const std::string& path, std::uint64_t ticks) {
  const HANDLE file =
      CreateFileW(wide_from_utf8(path.c_str()).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  const FILETIME time{static_cast<DWORD>(ticks),
                      static_cast<DWORD>(ticks >> 32)};
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

constexpr std::uint64_t kTicksAt1970 = 116444736000000000;
constexpr std::int64_t kMarch1994 = 762868800;

std::string lower(std::string s) {
  lower_ascii(s);
  return s;
}

TEST(WindowsNames, OnlyPlainNamesAreQueried) {
  struct Case {
    const wchar_t* name;
    bool plain;
  } cases[] = {
      {L"FILE.ZIP", true},
      {L"CONFIG.SYS", true},
      {L"CONSOLE", true},
      {L"NULL.TXT", true},
      {L"AUXI.ZIP", true},
      {L"COM10", true},
      {L"LPT0.TXT", true},
      {L"COM", true},
      {L"x.y.z", true},
      {L"\u00E9t\u00E9", true},
      {L"C0N.ZIP", true},
      {L"COMA.ZIP", true},
      {L"CON", false},
      {L"con", false},
      {L"Con.Txt", false},
      {L"PRN.ZIP", false},
      {L"aux", false},
      {L"NUL.tar.gz", false},
      {L"COM1", false},
      {L"com9.log", false},
      {L"LPT1", false},
      {L"Lpt9.Txt", false},
      {L"COM\u00B2", false},
      {L"LPT\u00B9.x", false},
      {L"sub\\x.zip", false},
      {L"sub/x.zip", false},
      {L"..\\x.zip", false},
      {L"C:x.zip", false},
      {L"x.zip:stream", false},
      {L"name.", false},
      {L"name ", false},
      {L"..", false},
      {L"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_plain_file_name(c.name), c.plain) << utf8_from_wide(c.name);
}

class WindowsDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(fs::u8path(tmp / "area/Sub"));
    write_file(tmp / "area/GOOD.ZIP", "12345");
    write_file(tmp / "area/x", "xx");
    write_file(tmp / "area/Sub/inner.zip", "i");
    write_file(tmp / "outside.zip", "o");
    write_file(tmp / "area/\u00E9t\u00E9.txt", "accent");
    fs::resize_file(fs::u8path(tmp / "area/GOOD.ZIP"), 5368709120);
    set_ticks(tmp / "area/GOOD.ZIP",
              kTicksAt1970 + std::uint64_t{kMarch1994} * 10000000);
    // Half a second before 1970: the second it falls in is -1.
    set_ticks(tmp / "area/x", kTicksAt1970 - 5000000);
  }

  // Finds spelled, as the driver asks: with the lower-case name beside it.
  bool find(const std::string& dir, const std::string& spelled,
            FileStatus* status = nullptr) {
    FileStatus ignored;
    return platform.open_directory(dir.c_str())
        ->find(lower(spelled), spelled, status ? status : &ignored);
  }

  TempDir tmp;
  WindowsPlatform platform;
};

TEST_F(WindowsDirectoryTest, FindsNamesWhateverTheirCase) {
  FileStatus status;
  for (const char* name : {"GOOD.ZIP", "good.zip", "Good.Zip"}) {
    ASSERT_TRUE(find(tmp / "area", name, &status)) << name;
    EXPECT_EQ(status.size, 5368709120) << name;
    EXPECT_EQ(status.mtime, kMarch1994) << name;
  }
  ASSERT_TRUE(find(tmp / "area", "SUB", &status));
  EXPECT_EQ(status.size, 0);
  ASSERT_TRUE(find(tmp / "area", "X", &status));
  EXPECT_EQ(status.mtime, -1);
  EXPECT_FALSE(find(tmp / "area", "NONE.ZIP"));
}

// The list's bytes: UTF-8 where they are valid UTF-8, else code page 437
// (0x82 is e acute there), wine's OEM code page as that of most systems.
TEST_F(WindowsDirectoryTest, NamesInUtf8OrTheOemCodePage) {
  ASSERT_EQ(GetOEMCP(), 437u);
  EXPECT_TRUE(find(tmp / "area", "\xC3\xA9t\xC3\xA9.txt"));
  EXPECT_TRUE(find(tmp / "area", "\x82T\x82.TXT"));
  EXPECT_FALSE(find(tmp / "area", "\x82T\xC3.TXT"));
}

// Each of these would find a file if it were queried.
TEST_F(WindowsDirectoryTest, NamesThatReachOutsideAreNotQueried) {
  for (const char* name : {"X.", "x ", "Sub\\inner.zip", "..\\outside.zip"})
    EXPECT_FALSE(find(tmp / "area", name)) << name;
}

TEST_F(WindowsDirectoryTest, DirectoryAsTyped) {
  for (const std::string& dir :
       {tmp / "area", tmp / "area\\", tmp / "area/", tmp / "AREA"})
    EXPECT_TRUE(find(dir, "GOOD.ZIP")) << dir;
  for (const std::string& dir : {tmp / "none", tmp / "outside.zip", ""s})
    EXPECT_FALSE(find(dir, "GOOD.ZIP")) << dir;
}

TEST(WindowsPlatform, OutputThatIsTheListIsRefusedBeforeTruncation) {
  TempDir tmp;
  fs::create_directories(fs::u8path(tmp / "sub"));
  write_file(tmp / "list.bbs", "A.ZIP x\r\n");
  fs::create_hard_link(fs::u8path(tmp / "list.bbs"),
                       fs::u8path(tmp / "hard.bbs"));
  std::string forward = tmp / "list.bbs";
  for (char& c : forward)
    if (c == '\\') c = '/';
  for (const std::string& other :
       {tmp / "list.bbs", tmp / "LIST.BBS", tmp / "hard.bbs",
        tmp / "sub\\..\\list.bbs", forward}) {
    WindowsPlatform platform;
    ASSERT_NE(platform.open_input((tmp / "list.bbs").c_str()), nullptr);
    EXPECT_EQ(platform.create_output(other.c_str()), nullptr) << other;
    EXPECT_EQ(read_file(tmp / "list.bbs"), "A.ZIP x\r\n") << other;
  }
}

TEST(WindowsPlatform, OtherOutputIsCreatedOrCut) {
  TempDir tmp;
  write_file(tmp / "list.bbs", "A.ZIP x\r\n");
  write_file(tmp / "out.bbs", "old contents");
  for (const char* name : {"out.bbs", "new.bbs"}) {
    WindowsPlatform platform;
    ASSERT_NE(platform.open_input((tmp / "list.bbs").c_str()), nullptr);
    auto output = platform.create_output((tmp / name).c_str());
    ASSERT_NE(output, nullptr) << name;
    EXPECT_EQ(output->write("new", 3), 3);
    EXPECT_TRUE(output->close());
    EXPECT_EQ(read_file(tmp / name), "new") << name;
  }
}

// A device named twice harms nothing, and is not cut.
TEST(WindowsPlatform, NulAsListAndOutput) {
  WindowsPlatform platform;
  auto input = platform.open_input("NUL");
  ASSERT_NE(input, nullptr);
  EXPECT_NE(platform.create_output("NUL"), nullptr);
  char byte;
  EXPECT_EQ(input->read(&byte, 1), 0);
}

TEST(WindowsPlatform, DirectoryIsNeitherListNorOutput) {
  TempDir tmp;
  fs::create_directories(fs::u8path(tmp / "dir"));
  WindowsPlatform platform;
  EXPECT_EQ(platform.open_input((tmp / "dir").c_str()), nullptr);
  EXPECT_EQ(platform.create_output((tmp / "dir").c_str()), nullptr);
  EXPECT_EQ(platform.open_input((tmp / "none.bbs").c_str()), nullptr);
  EXPECT_EQ(platform.create_output((tmp / "none/out.bbs").c_str()), nullptr);
}

TEST(WindowsStreams, BrokenPipeEndsTheList) {
  HANDLE read_end;
  HANDLE write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  DWORD done;
  ASSERT_TRUE(WriteFile(write_end, "A.ZIP x\r\n", 9, &done, nullptr));
  CloseHandle(write_end);
  auto source = make_handle_source(read_end);
  TextReader reader(*source);
  ASSERT_EQ(reader.next(), TextReader::Status::piece);
  EXPECT_EQ(reader.piece(), "A.ZIP x\n");
  EXPECT_EQ(reader.next(), TextReader::Status::end);
}

// The text streams retry a call that failed with EINTR, so a failure must
// never leave an old EINTR in errno.
TEST(WindowsStreams, FailuresSetErrno) {
  HANDLE read_end;
  HANDLE write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  auto sink = make_handle_sink(write_end);
  errno = EINTR;
  EXPECT_EQ(sink->write("x", 1), -1);
  EXPECT_EQ(errno, EPIPE);

  TempDir tmp;
  write_file(tmp / "list.bbs", "x");
  const HANDLE write_only =
      CreateFileW(wide_from_utf8((tmp / "list.bbs").c_str()).c_str(),
                  GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(write_only, INVALID_HANDLE_VALUE);
  auto source = make_handle_source(write_only);
  char byte;
  errno = EINTR;
  EXPECT_EQ(source->read(&byte, 1), -1);
  EXPECT_NE(errno, EINTR);
}

// ctest runs this with TZ=America/New_York, from which wine takes its zone.
class WindowsLocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    GetDynamicTimeZoneInformation(&zone);
    if (std::wstring(zone.TimeZoneKeyName) != L"Eastern Standard Time")
      GTEST_SKIP() << "the system's time zone is not Eastern Standard Time";
  }

  static std::string date(std::int64_t seconds) {
    CalendarDate d{};
    char out[8];
    format_date(WindowsLocalTime().date(seconds, &d) ? &d : nullptr, out);
    return std::string(out, 8);
  }
};

TEST_F(WindowsLocalTimeTest, DatesInTheZoneWithTheRulesOfTheirYear) {
  // 04:30 UTC is the day before in standard time (UTC-5) and the same day
  // in summer time (UTC-4).
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {-14153400, "07/21/69"},   // 1969-07-21, summer time
      {-30310200, "01/14/69"},   // 1969-01-15, standard time
      {1720067400, "07/04/24"},  // 2024-07-04
      {1704342600, "01/03/24"},  // 2024-01-04
      // 20 March: summer time by the rules of 2007 on, not yet by 2006's.
      {1142829000, "03/19/06"},
      {1174365000, "03/20/07"},
      {-11644473600 + 86400 + 43200, "01/02/01"},  // 1601-01-02 12:00
      {-11644473600 - 1, "00/00/00"},
      {INT64_MAX, "00/00/00"},
      {INT64_MIN, "00/00/00"},
  };
  for (const Case& c : cases) EXPECT_EQ(date(c.seconds), c.text) << c.seconds;
}

TEST_F(WindowsLocalTimeTest, TzIsNotConsulted) {
  ASSERT_EQ(_putenv("TZ=UTC0"), 0);
  ASSERT_TRUE(SetEnvironmentVariableW(L"TZ", L"UTC0"));
  EXPECT_EQ(date(-14153400), "07/21/69");
  EXPECT_EQ(date(1720067400), "07/04/24");
  _putenv("TZ=");
  SetEnvironmentVariableW(L"TZ", nullptr);
}

}  // namespace
}  // namespace areastamp
