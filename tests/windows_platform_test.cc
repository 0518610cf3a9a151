// The Windows platform in process, under wine in CI: lookups, the names
// that are never queried, long paths, the same-file refusal, the text of
// messages, the streams' errors, pool threads and the dates of the
// system's time zone.
#include "windows_platform.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "ascii.h"
#include "driver.h"
#include "listing.h"
#include "windows_handles.h"
#include "windows_identity.h"
#include "windows_paths.h"
#include "windows_text.h"
#include "windows_time.h"

namespace areastamp {
namespace {

// What the driver refuses: no output, or one that may be the list.
bool refused(const Input& input, const std::string& out) {
  const std::unique_ptr<Output> output = input.open_output(out.c_str());
  return output == nullptr || may_be_the_list(output->facts());
}

// Writes text as the run's output and makes it OUT.
bool write_output(const Input& input, const std::string& out,
                  std::string_view text) {
  const std::unique_ptr<Output> output = input.open_output(out.c_str());
  if (output == nullptr) return false;
  ByteSink* sink = output->begin();
  return sink != nullptr &&
         sink->write(text.data(), text.size()).bytes == text.size() &&
         sink->close() && output->commit();
}

namespace fs = std::filesystem;
using namespace std::string_literals;

// A fresh folder under the temporary folder, removed with what it holds.
class TempDir {
 public:
  explicit TempDir(const fs::path& parent = fs::temp_directory_path()) {
    static int count = 0;
    path_ =
        parent / ("areastamp-test-" + std::to_string(GetCurrentProcessId()) +
                  "-" + std::to_string(++count));
    fs::create_directories(path_);
  }
  // By the long form of its path, so that folders past MAX_PATH go too.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(long_path(path_.wstring()), ignored);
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

TEST(WindowsPaths, LongFormsOfFullPaths) {
  struct Case {
    const wchar_t* full;
    const wchar_t* path;
  } cases[] = {
      {L"C:\\BBS\\FILES", L"\\\\?\\C:\\BBS\\FILES"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\files", L"\\\\?\\UNC\\server\\share\\files"},
      // Prefixed already, or a device: as they are.
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\UNC\\server\\share", L"\\\\?\\UNC\\server\\share"},
      {L"\\??\\C:\\x", L"\\??\\C:\\x"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL"},
      {L"\\\\.\\C:\\x", L"\\\\.\\C:\\x"},
      // Not full: nothing to prefix.
      {L"C:x", L"C:x"},
      {L"x\\y", L"x\\y"},
      {L"1:\\x", L"1:\\x"},
      {L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(long_path(c.full), c.path) << utf8_from_wide(c.full);
}

// The form a rename by handle takes.
TEST(WindowsPaths, NativeFormsOfLongPaths) {
  struct Case {
    const wchar_t* path;
    const wchar_t* native;
  } cases[] = {
      {L"\\\\?\\C:\\BBS\\FILES.NEW", L"\\??\\C:\\BBS\\FILES.NEW"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\??\\UNC\\server\\share\\x"},
      {L"\\??\\C:\\x", L"\\??\\C:\\x"},
      {L"\\\\.\\C:\\x", L"\\??\\C:\\x"},
      // No prefix: nothing the system would take as it stands.
      {L"C:\\x", L""},
      {L"\\\\server\\share\\x", L""},
      {L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(native_path(c.path), c.native) << utf8_from_wide(c.path);
}

// Run from a folder of its own: the relative paths are taken from there.
class WindowsPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(fs::u8path(tmp / ""));
    here_ = fs::current_path().wstring();
  }
  void TearDown() override { fs::current_path(old_); }

  TempDir tmp;
  fs::path old_;
  std::wstring here_;  // the folder's full path, as Windows gives it
};

TEST_F(WindowsPathsTest, PathsPastMaxPathAreOpenedByTheirLongForm) {
  const std::wstring part(100, L'd');
  // Normalised before the prefix, which would take them literally.
  const std::wstring typed =
      part + L"/" + part + L"\\.\\x\\..\\" + part + L"/l.bbs";
  const std::wstring full =
      here_ + L"\\" + part + L"\\" + part + L"\\" + part + L"\\l.bbs";
  EXPECT_EQ(path_to_open(typed), L"\\\\?\\" + full);
  const std::wstring share =
      L"\\\\server\\share\\" + part + L"\\" + part + L"\\" + part;
  EXPECT_EQ(path_to_open(share), L"\\\\?\\UNC\\server\\share\\" + part + L"\\" +
                                     part + L"\\" + part);
  const std::wstring verbatim = L"\\\\?\\" + full + L"\\..\\x";
  EXPECT_EQ(path_to_open(verbatim), verbatim);
  // Shorter ones go as typed, as they always did.
  for (const wchar_t* path :
       {L"l.bbs", L"sub/../l.bbs", L"NUL", L"CONOUT$", L"\\\\.\\NUL", L"C:x"})
    EXPECT_EQ(path_to_open(path), path) << utf8_from_wide(path);
}

TEST_F(WindowsPathsTest, DirectoryPrefixes) {
  const std::wstring here = L"\\\\?\\" + here_ + L"\\";
  struct Case {
    std::wstring typed, prefix;
  } cases[] = {
      {L".", here},
      {L"sub/../area", here + L"area\\"},
      {L"area\\", here + L"area\\"},
      {here_.substr(0, 2), here},  // the current folder of the drive
      {L"NUL", here + L"NUL\\"},   // a folder, not the device
      {L"\\\\server\\share", L"\\\\?\\UNC\\server\\share\\"},
      {L"\\\\?\\Z:\\a\\..", L"\\\\?\\Z:\\a\\..\\"},
      {L"", L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(directory_prefix(c.typed), c.prefix)
        << utf8_from_wide(c.typed.c_str());
}

// The area's full path is formed once, as Windows forms it: from the
// current folder, also that of the drive for "C:".
TEST_F(WindowsPathsTest, DirectoryRelativeToTheCurrentFolder) {
  write_file(tmp / "GOOD.ZIP", "12345");
  fs::create_directories(fs::u8path(tmp / "sub"));
  const std::string drive = utf8_from_wide(here_.substr(0, 2).c_str());
  ASSERT_EQ(drive[1], ':');
  FileStatus status;
  for (const std::string& dir :
       {"."s, drive, "sub/.."s, "sub\\..\\"s, ".\\"s}) {
    WindowsPlatform platform;
    EXPECT_EQ(platform.open_directory(dir.c_str())
                  ->find("good.zip", "GOOD.ZIP", &status),
              Found::yes)
        << dir;
  }
}

// Lists, outputs and areas past MAX_PATH, which wine takes as Windows
// does with the prefix.
TEST_F(WindowsPathsTest, LongListOutputAndDirectory) {
  const std::string part(120, 'p');
  const std::string deep = part + "/" + part + "/" + part;
  fs::create_directories(fs::u8path(deep + "/area"));
  write_file(deep + "/area/GOOD.ZIP", "12345");
  write_file(deep + "/list.bbs", "GOOD.ZIP x\r\n");
  // More than the 1,024 units the lookup keeps on its stack.
  std::string dir = deep;
  for (int i = 0; i < 3; ++i) dir += "/" + part + "/..";
  dir += "/./area";
  for (int i = 0; i < 6; ++i) dir += "/" + part + "\\..";
  ASSERT_GT(wide_from_utf8((tmp / dir).c_str()).size(), 1024u);
  for (const std::string& area : {dir, tmp / dir}) {
    WindowsPlatform platform;
    FileStatus status;
    ASSERT_EQ(platform.open_directory(area.c_str())
                  ->find("good.zip", "GOOD.ZIP", &status),
              Found::yes);
    EXPECT_EQ(status.size, 5);
  }
  WindowsPlatform platform;
  auto input = platform.open_input((deep + "/list.bbs").c_str());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(refused(*input, deep + "/area/../LIST.BBS"));
  EXPECT_TRUE(write_output(*input, deep + "/out.bbs", "new"));
  EXPECT_EQ(read_file(deep + "/out.bbs"), "new");
  EXPECT_EQ(read_file(deep + "/list.bbs"), "GOOD.ZIP x\r\n");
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
               ->find(lower(spelled), spelled, status ? status : &ignored) ==
           Found::yes;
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

TEST(WindowsPlatform, OutputThatIsTheListIsRefused) {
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
    auto input = platform.open_input((tmp / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(refused(*input, other)) << other;
    EXPECT_EQ(read_file(tmp / "list.bbs"), "A.ZIP x\r\n") << other;
  }
}

// The list (a) and the output (b) by what their volumes gave of them.
TEST(WindowsIdentity, RefusedUnlessKnownToBeDifferentFiles) {
  FileIdentity id1;
  id1.has_file_id = true;
  id1.file_volume = 0x1122334455667788;
  id1.file_id = {1, 2, 3};
  FileIdentity id1_other_volume = id1;
  id1_other_volume.file_volume = 7;
  FileIdentity id2 = id1;
  id2.file_id = {1, 2, 4};
  FileIdentity index1;
  index1.has_index = true;
  index1.volume = 0xABCD;
  index1.index = 42;
  FileIdentity index2 = index1;
  index2.index = 43;
  FileIdentity path1;
  path1.final_path = L"\\Device\\Mup\\server\\share\\FILES.BBS";
  FileIdentity path1_case = path1;
  path1_case.final_path = L"\\Device\\Mup\\SERVER\\share\\files.bbs";
  FileIdentity path2 = path1;
  path2.final_path = L"\\Device\\Mup\\server\\share\\FILES.NEW";
  const FileIdentity unknown;
  // a with what b has besides.
  auto with = [](FileIdentity a, const FileIdentity& b) {
    if (b.has_file_id) {
      a.has_file_id = true;
      a.file_volume = b.file_volume;
      a.file_id = b.file_id;
    }
    if (b.has_index) {
      a.has_index = true;
      a.volume = b.volume;
      a.index = b.index;
    }
    if (!b.final_path.empty()) a.final_path = b.final_path;
    return a;
  };
  struct Case {
    const char* what;
    bool refused;
    FileIdentity a, b;
  } cases[] = {
      {"one file ID", true, id1, id1},
      {"one ID on two volumes", false, id1, id1_other_volume},
      {"two file IDs", false, id1, id2},
      // ReFS may give two files one 64-bit index.
      {"two file IDs, one index", false, with(id1, index1), with(id2, index1)},
      {"one index, one ID missing", true, with(id1, index1), index1},
      {"two indexes, one ID missing", false, with(id1, index1), index2},
      {"two indexes", false, index1, index2},
      {"one index", true, index1, index1},
      {"one final path", true, path1, path1},
      {"one final path in other case", true, path1, path1_case},
      {"two final paths", false, path1, path2},
      {"two paths, an index on one side", false, with(index1, path1), path2},
      {"nothing in common", true, index1, path2},
      {"nothing known of the list", true, unknown, with(id2, path2)},
      {"nothing known of the output", true, path1, unknown},
      {"nothing known", true, unknown, unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_be_same_file(c.a, c.b), c.refused) << c.what;
    EXPECT_EQ(may_be_same_file(c.b, c.a), c.refused) << c.what << ", swapped";
  }
}

// What the volume gives of a file here: some part of it, the same for
// every handle of the file and different for another file.
TEST(WindowsIdentity, OfOpenFiles) {
  TempDir tmp;
  write_file(tmp / "a.bbs", "a");
  write_file(tmp / "b.bbs", "b");
  auto identity = [](const std::string& path) {
    const HANDLE file = CreateFileW(
        wide_from_utf8(path.c_str()).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    FileIdentity id = identity_of(file);
    CloseHandle(file);
    return id;
  };
  const FileIdentity a = identity(tmp / "a.bbs");
  EXPECT_TRUE(a.has_file_id || a.has_index || !a.final_path.empty());
  EXPECT_TRUE(may_be_same_file(a, identity(tmp / "A.BBS")));
  EXPECT_FALSE(may_be_same_file(a, identity(tmp / "b.bbs")));
}

// OUT is replaced, or made, once the run is complete; until then, and
// after a run that did not complete, it is as it was, and nothing of the
// run's is left in its folder.
TEST(WindowsPlatform, OtherOutputIsReplacedOnlyOnCommit) {
  TempDir tmp;
  write_file(tmp / "list.bbs", "A.ZIP x\r\n");
  write_file(tmp / "out.bbs", "old contents");
  for (const char* name : {"out.bbs", "new.bbs"}) {
    WindowsPlatform platform;
    auto input = platform.open_input((tmp / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    {
      auto output = input->open_output((tmp / name).c_str());
      ASSERT_NE(output, nullptr) << name;
      ByteSink* sink = output->begin();
      ASSERT_NE(sink, nullptr);
      EXPECT_EQ(sink->write("new", 3).bytes, 3u);
      EXPECT_TRUE(sink->close());
    }
    EXPECT_EQ(fs::exists(fs::u8path(tmp / name)), name == "out.bbs"s);
    EXPECT_TRUE(write_output(*input, tmp / name, "new"));
    EXPECT_EQ(read_file(tmp / name), "new") << name;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(fs::u8path(tmp / "")))
      files += entry.is_regular_file();
    EXPECT_EQ(files, name == "out.bbs"s ? 2u : 3u);
  }
}

// While the list is written, no other program opens the new file: not to
// read a half list, not to write into it, not to rename it away.
TEST(WindowsPlatform, NewFileIsOpenToNoOneWhileWritten) {
  TempDir tmp;
  write_file(tmp / "list.bbs", "");
  write_file(tmp / "out.bbs", "old");
  WindowsPlatform platform;
  auto input = platform.open_input((tmp / "list.bbs").c_str());
  ASSERT_NE(input, nullptr);
  auto output = input->open_output((tmp / "out.bbs").c_str());
  ASSERT_NE(output, nullptr);
  ByteSink* sink = output->begin();
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(sink->write("half", 4).bytes, 4u);
  std::string new_file;
  for (const auto& entry : fs::directory_iterator(fs::u8path(tmp / "")))
    if (entry.path().filename().u8string().rfind(".areastamp-", 0) == 0)
      new_file = entry.path().u8string();
  ASSERT_FALSE(new_file.empty());
  for (const DWORD access :
       {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{DELETE}}) {
    const HANDLE other =
        CreateFileW(wide_from_utf8(new_file.c_str()).c_str(), access,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE) << "access " << access;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
  }
  EXPECT_TRUE(sink->close());
  EXPECT_TRUE(output->commit());
  EXPECT_EQ(read_file(tmp / "out.bbs"), "half");
}

// The names in a folder, in the order listed, each followed by a blank.
std::string names_in(const std::string& folder) {
  std::string names;
  for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
    names += entry.path().filename().u8string() + " ";
  return names;
}

// A file that took OUT's name while the list was written, or one that
// appeared where a new OUT goes, stays as it is: the run fails and leaves
// nothing of its own.
TEST(WindowsPlatform, FileThatTookOutsNameMeanwhileIsKept) {
  TempDir tmp;
  write_file(tmp / "list.bbs", "A.ZIP x\r\n");
  for (const char* name : {"out.bbs", "new.bbs"}) {
    const bool existed = name == "out.bbs"s;
    if (existed) write_file(tmp / name, "old contents");
    WindowsPlatform platform;
    auto input = platform.open_input((tmp / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    auto output = input->open_output((tmp / name).c_str());
    ASSERT_NE(output, nullptr) << name;
    ByteSink* sink = output->begin();
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->write("new", 3).bytes, 3u);
    EXPECT_TRUE(sink->close());
    if (existed) fs::rename(fs::u8path(tmp / name), fs::u8path(tmp / "moved"));
    write_file(tmp / name, "hers");
    EXPECT_FALSE(output->commit()) << name;
    output.reset();
    EXPECT_EQ(read_file(tmp / name), "hers") << name;
    EXPECT_EQ(names_in(tmp / ""), existed ? "list.bbs moved out.bbs "
                                          : "list.bbs moved new.bbs out.bbs ")
        << name;
  }
}

// OUT opened as a board holds it: read, shared for reading and, where
// shares_write, for writing too; never for deleting or renaming.
HANDLE hold_as_a_board(const std::string& path, bool shares_write) {
  return CreateFileW(wide_from_utf8(path.c_str()).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | (shares_write ? FILE_SHARE_WRITE : 0),
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A board that holds OUT open keeps it from being replaced: the new list
// is then copied into it where the board lets others write, longer or
// shorter than the old one, and the run fails, OUT as it was, where it
// does not.
TEST(WindowsPlatform, OutputHeldOpenByABoard) {
  TempDir tmp;
  write_file(tmp / "list.bbs", "");
  const std::string longer(70000, 'n');  // more than one copy buffer
  struct Case {
    bool shares_write;
    std::string old_list, new_list;
  } cases[] = {
      {false, "old", "new"}, {true, "old", "new"},   {true, "old", longer},
      {true, longer, "new"}, {true, "old list", ""},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.old_list.size()) + " to " +
                             std::to_string(c.new_list.size()) + " bytes";
    write_file(tmp / "out.bbs", c.old_list);
    const HANDLE board = hold_as_a_board(tmp / "out.bbs", c.shares_write);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    WindowsPlatform platform;
    auto input = platform.open_input((tmp / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(write_output(*input, tmp / "out.bbs", c.new_list), c.shares_write)
        << what;
    CloseHandle(board);
    EXPECT_EQ(read_file(tmp / "out.bbs"),
              c.shares_write ? c.new_list : c.old_list)
        << what;
    EXPECT_EQ(names_in(tmp / ""), "list.bbs out.bbs ")
        << "nothing of the run's is left, " << what;
  }
}

// A board holds OUT open on a disk that has room for the new file but not
// for OUT to grow to its length: OUT is kept as it was, and nothing of the
// run is left. AREASTAMP_SMALL_VOLUME names an empty folder on a volume of
// its own, which the test fills (windows_cli_test.sh mounts one).
TEST(WindowsFullDisk, OutputThatCannotGrowIsKept) {
  const char* volume = std::getenv("AREASTAMP_SMALL_VOLUME");
  if (volume == nullptr) GTEST_SKIP() << "AREASTAMP_SMALL_VOLUME is not set";
  const std::string folder = volume;
  const std::string out = folder + "\\out.bbs";
  const std::string old_list(24 << 10, 'o');
  const std::string new_list(64 << 10, 'n');
  write_file(folder + "\\list.bbs", "");
  write_file(out, old_list);
  // Room for the new file and a quarter of what OUT has to grow.
  ULARGE_INTEGER free_bytes;
  ASSERT_TRUE(GetDiskFreeSpaceExW(wide_from_utf8(folder.c_str()).c_str(),
                                  &free_bytes, nullptr, nullptr));
  const std::uint64_t room = new_list.size() + (40 << 10) / 4;
  ASSERT_GT(free_bytes.QuadPart, room);
  write_file(folder + "\\filler", std::string(free_bytes.QuadPart - room, 'f'));
  ASSERT_EQ(fs::file_size(fs::u8path(folder + "\\filler")),
            free_bytes.QuadPart - room)
      << "the volume took less than it said it had";

  for (const bool full : {true, false}) {
    if (!full) fs::remove(fs::u8path(folder + "\\filler"));
    const HANDLE board = hold_as_a_board(out, true);
    ASSERT_NE(board, INVALID_HANDLE_VALUE);
    WindowsPlatform platform;
    auto input = platform.open_input((folder + "\\list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(write_output(*input, out, new_list), !full);
    CloseHandle(board);
    EXPECT_TRUE(read_file(out) == (full ? old_list : new_list))
        << "OUT holds " << read_file(out).size() << " bytes";
    EXPECT_EQ(names_in(folder),
              full ? "filler list.bbs out.bbs " : "list.bbs out.bbs ");
  }
}

// The permissions of a file, as SDDL ("D:P(A;;FA;;;WD)...").
std::wstring permissions_of(const std::string& path) {
  PSECURITY_DESCRIPTOR security = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(wide_from_utf8(path.c_str()).c_str(),
                            SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr,
                            &security) != ERROR_SUCCESS)
    return L"(none)";
  wchar_t* text = nullptr;
  std::wstring sddl = L"(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(security);
  return sddl;
}

// The new OUT has the old one's permissions, not those a new file of its
// folder gets, and its attributes, with the archive bit set for the new
// list.
TEST(WindowsPlatform, ReplacedOutputKeepsItsPermissionsAndAttributes) {
  // wine sets no permissions on its drive C: (it says it did); its Z: is
  // the Linux root, where they become the file's mode.
  std::error_code no_linux;
  TempDir tmp(fs::is_directory("Z:\\tmp", no_linux)
                  ? fs::path("Z:\\tmp")
                  : fs::temp_directory_path());
  write_file(tmp / "list.bbs", "");
  write_file(tmp / "out.bbs", "old");
  write_file(tmp / "plain.bbs", "");
  // Full access for this user alone, nothing inherited from the folder.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) char user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof user, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(
      reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid));
  const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
  LocalFree(sid);
  PSECURITY_DESCRIPTOR wanted = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      sddl.c_str(), SDDL_REVISION_1, &wanted, nullptr));
  const HANDLE file =
      CreateFileW(wide_from_utf8((tmp / "out.bbs").c_str()).c_str(), WRITE_DAC,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, wanted));
  CloseHandle(file);
  LocalFree(wanted);
  const std::wstring kept = permissions_of(tmp / "out.bbs");
  ASSERT_NE(kept, permissions_of(tmp / "plain.bbs"))
      << "the volume shows no difference";
  const std::wstring out = wide_from_utf8((tmp / "out.bbs").c_str());
  ASSERT_TRUE(SetFileAttributesW(
      out.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));

  WindowsPlatform platform;
  auto input = platform.open_input((tmp / "list.bbs").c_str());
  ASSERT_NE(input, nullptr);
  ASSERT_TRUE(write_output(*input, tmp / "out.bbs", "new"));
  EXPECT_EQ(read_file(tmp / "out.bbs"), "new");
  EXPECT_EQ(permissions_of(tmp / "out.bbs"), kept);
  EXPECT_EQ(GetFileAttributesW(out.c_str()) &
                (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                 FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE));
}

// A device named twice harms nothing, and is not cut.
TEST(WindowsPlatform, NulAsListAndOutput) {
  WindowsPlatform platform;
  auto input = platform.open_input("NUL");
  ASSERT_NE(input, nullptr);
  EXPECT_FALSE(refused(*input, "NUL"));
  char byte;
  const IoResult read = input->source().read(&byte, 1);
  EXPECT_FALSE(read.failed);
  EXPECT_EQ(read.bytes, 0u);
}

TEST(WindowsPlatform, DirectoryIsNeitherListNorOutput) {
  TempDir tmp;
  fs::create_directories(fs::u8path(tmp / "dir"));
  write_file(tmp / "list.bbs", "");
  WindowsPlatform platform;
  EXPECT_EQ(platform.open_input((tmp / "dir").c_str()), nullptr);
  EXPECT_EQ(platform.open_input((tmp / "none.bbs").c_str()), nullptr);
  auto input = platform.open_input((tmp / "list.bbs").c_str());
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->open_output((tmp / "dir").c_str()), nullptr);
  EXPECT_EQ(input->open_output((tmp / "none/out.bbs").c_str()), nullptr);
}

// Messages as a console shows them: UTF-8 throughout, the name in a
// warning as the lookup decoded it (UTF-8, else the OEM code page, which is
// 437 in wine) and lower-cased only in the bytes that are whole characters
// there, with every control code, C1 ones included, as "?".
TEST(WindowsMessages, NamesShownAsTheLookupDecodedThem) {
  struct Case {
    std::string spelled;
    UINT cp;
    std::wstring shown;
  } cases[] = {
      {"\x82t\x82.TXT", 437, L"\u00E9t\u00E9.txt"},
      {"\xC3\xA9T\xC3\xA9.TXT", 437, L"\u00E9t\u00E9.txt"},
      // Not valid UTF-8 as a whole: every byte in the code page.
      {"\xC3\xA9\x82.ZIP", 437, L"\u251C\u2310\u00E9.zip"},
      {"A/'\x9A", 437, L"a/'\u00DC"},
      // In code page 932 the trail byte 0x41 of a double-byte character
      // stays; the half-width katakana 0xB1 is a whole character.
      {"\x83\x41X.ZIP", 932, L"\u30A2x.zip"},
      {"\261A.ZIP", 932, L"\uFF71a.zip"},  // 0xB1: octal, so no digit follows
      {"\x83\x41X.ZIP", 437, L"\u00E2ax.zip"},
      {"\xC3\xA9T\xC3\xA9.TXT", 932, L"\u00E9t\u00E9.txt"},
      {"", 932, L""},
      // Control codes: C1 in UTF-8, C1 that a code page decodes to, C0.
      {"\xC2\x9B"
       "1M.ZIP",
       437, L"?1m.zip"},
      {"\x81\x9DX", 1252, L"??x"},
      {"\x1B[X\x82", 437, L"?[x\u00E9"},
  };
  std::wstring text = L"left over";
  for (const Case& c : cases) {
    std::string lower = c.spelled;
    lower_ascii(lower);
    std::string room = "left over";
    std::string message;
    append_shown(message, shown_name(c.spelled, lower, c.cp, &room));
    message_text(message, &text);
    EXPECT_EQ(text, c.shown) << c.spelled << " in " << c.cp;
  }
  message_text("c:\\\xC3\xA9t\xC3\xA9\\as.exe: couldn't open 'x'", &text);
  EXPECT_EQ(text, L"c:\\\u00E9t\u00E9\\as.exe: couldn't open 'x'");
  message_text("", &text);
  EXPECT_EQ(text, L"");
}

// An allocation that cannot be had, on any processor. Its size and its
// result are kept from the compiler, which would leave it out.
volatile std::size_t too_much = std::numeric_limits<std::size_t>::max() - 65535;
void* volatile kept;
void allocate_too_much() { kept = ::operator new(too_much); }

// An allocation that fails ends the run with the message handed over and
// status 1, on the driver's thread or a pool thread, OUT as it was and the
// new file gone with the process; and throws again once the platform has
// gone. The run is a process of its own that starts this test again: it
// finds the parent's folder in the environment.
TEST(WindowsPlatform, FailedAllocationEndsTheRunWithTheMessage) {
  constexpr char kFolder[] = "AREASTAMP_TEST_FOLDER";
  for (const bool on_a_pool_thread : {false, true}) {
    TempDir made;
    const char* given = std::getenv(kFolder);
    const std::string folder = given != nullptr ? given : made / "";
    write_file(folder + "list.bbs", "A.ZIP x\r\n");
    write_file(folder + "out.bbs", "old\r\n");
    const auto run = [&] {
      WindowsPlatform platform;
      platform.on_out_of_memory("as: out of memory");
      const auto input = platform.open_input((folder + "list.bbs").c_str());
      const auto output = input->open_output((folder + "out.bbs").c_str());
      if (output->begin()->write("new\r\n", 5).bytes != 5) return;
      if (on_a_pool_thread)
        platform.start_thread(allocate_too_much)->join();
      else
        allocate_too_much();
    };
    _putenv_s(kFolder, folder.c_str());
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^as: out of memory$")
        << on_a_pool_thread;
    _putenv_s(kFolder, "");
    std::string names;
    for (const auto& entry : fs::directory_iterator(fs::u8path(folder)))
      names += entry.path().filename().u8string() + " ";
    EXPECT_EQ(names, "list.bbs out.bbs ");
    EXPECT_EQ(read_file(folder + "out.bbs"), "old\r\n");
  }
  {
    WindowsPlatform platform;
    platform.on_out_of_memory("as: out of memory");
  }
  EXPECT_THROW(allocate_too_much(), std::bad_alloc);
}

// A pool thread runs its body on a stack of the size asked for, and
// join() waits for it to end.
TEST(WindowsThreads, StartedThreadRunsAndIsJoined) {
  WindowsPlatform platform;
  std::atomic<bool> done{false};
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  DWORD id = 0;
  auto thread = platform.start_thread([&] {
    GetCurrentThreadStackLimits(&low, &high);
    id = GetCurrentThreadId();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Release here, acquire after join(): the test reads what it wrote.
    done.store(true, std::memory_order_release);
  });
  ASSERT_NE(thread, nullptr);
  thread->join();
  // Acquire, after the release in the body: its writes are seen here.
  EXPECT_TRUE(done.load(std::memory_order_acquire));
  EXPECT_NE(id, GetCurrentThreadId());
  // Reserved, not only committed, so less than the program's default
  // (the stack reservation in its header). Windows reserves the size
  // rounded up to 64 KiB; wine takes at least 1 MiB.
  const auto* dos =
      reinterpret_cast<const IMAGE_DOS_HEADER*>(GetModuleHandleW(nullptr));
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      reinterpret_cast<const char*>(dos) + dos->e_lfanew);
  EXPECT_GE(high - low, kThreadStackSize);
  EXPECT_LT(high - low, nt->OptionalHeader.SizeOfStackReserve);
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

// A pipe whose reader has gone and a handle that cannot read fail; only
// a closed writer ends the list.
TEST(WindowsStreams, FailuresAreFailures) {
  HANDLE read_end;
  HANDLE write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  CloseHandle(read_end);
  auto sink = make_handle_sink(write_end);
  EXPECT_TRUE(sink->write("x", 1).failed);

  TempDir tmp;
  write_file(tmp / "list.bbs", "x");
  const HANDLE write_only =
      CreateFileW(wide_from_utf8((tmp / "list.bbs").c_str()).c_str(),
                  GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(write_only, INVALID_HANDLE_VALUE);
  auto source = make_handle_source(write_only);
  char byte;
  EXPECT_TRUE(source->read(&byte, 1).failed);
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
