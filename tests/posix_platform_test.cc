#include "posix_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "listing.h"
#include "posix_files.h"
#include "posix_io.h"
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
  // A lower-case name that cannot be a file goes on to the other spellings.
  ASSERT_EQ(::symlink("loop.zip", (area / "loop.zip").c_str()), 0);
  test::make_file(area / "LOOP.ZIP", 5, 0);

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
      {"UPPER.ZIP", true, 100}, {"Lower.Zip", true, 200},
      {"LOOP.ZIP", true, 5},
  };
  for (const Case& c : cases) {
    FileStatus status;
    std::string lower = c.name;
    for (char& ch : lower)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    EXPECT_EQ(dir->find(lower, c.name, &status) == Found::yes, c.found)
        << c.name;
    if (c.found) {
      EXPECT_EQ(status.size, c.size) << c.name;
    }
  }
  FileStatus status;
  ASSERT_EQ(dir->find("upper.zip", "UPPER.ZIP", &status), Found::yes);
  EXPECT_EQ(status.mtime, test::kMarch1994);
}

TEST(PosixDirectory, DirectoryThatCannotBeOpenedFindsNothing) {
  TempDir area;
  test::make_file(area / "plain", 1, 0);
  PosixPlatform platform;
  FileStatus status;
  EXPECT_EQ(platform.open_directory((area / "none").c_str())
                ->find("plain", "plain", &status),
            Found::absent);
  EXPECT_EQ(platform.open_directory((area / "plain").c_str())
                ->find("plain", "plain", &status),
            Found::absent);
}

TEST(PosixDirectory, UsesTheDirectoryNameAsTyped) {
  TempDir area;
  ASSERT_EQ(::mkdir((area / "Files").c_str(), 0755), 0);
  test::make_file(area / "Files/A.ZIP", 5, 0);
  PosixPlatform platform;
  FileStatus status;
  EXPECT_EQ(platform.open_directory((area / "Files").c_str())
                ->find("a.zip", "A.ZIP", &status),
            Found::yes);
}

// The pool's threads miss at once on a wrong-case area: the listing is
// read once, and every name is found.
TEST(PosixDirectory, ManyThreadsAtOnce) {
  TempDir area;
  for (int i = 0; i < 500; ++i)
    test::make_file(area / ("F" + std::to_string(i) + ".ZIP"), i, 0);
  PosixPlatform platform;
  auto dir = platform.open_directory(area.path().c_str());
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 500 + t; ++i) {
        const std::string name = "f" + std::to_string(i % 500) + ".zip";
        FileStatus status;
        if (dir->find(name, name, &status) == Found::yes &&
            status.size == i % 500)
          ++found;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(found.load(), 8 * 500);
}

// A file renamed to another case after the listing was read is still
// found, under the lower-case name it now has.
TEST(PosixDirectory, ListingThatWentStale) {
  TempDir area;
  test::make_file(area / "FOO.ZIP", 7, 0);
  test::make_file(area / "BAR.ZIP", 8, 0);
  PosixPlatform platform;
  auto dir = platform.open_directory(area.path().c_str());
  FileStatus status;
  EXPECT_EQ(dir->find("none.zip", "NONE.ZIP", &status),
            Found::absent);  // lists it
  ASSERT_EQ(::rename((area / "FOO.ZIP").c_str(), (area / "foo.zip").c_str()),
            0);
  ASSERT_EQ(dir->find("foo.zip", "FOO.ZIP", &status), Found::yes);
  EXPECT_EQ(status.size, 7);
  EXPECT_EQ(dir->find("bar.zip", "BAR.ZIP", &status), Found::yes);
  ASSERT_EQ(::rename((area / "BAR.ZIP").c_str(), (area / "Bar.Zip").c_str()),
            0);
  // Only the old and the lower-case spelling are tried.
  EXPECT_EQ(dir->find("bar.zip", "BAR.ZIP", &status), Found::absent);
}

// Where the lower-case spelling was listed beside another one, it is asked
// for first; gone since, the other spelling still answers.
TEST(PosixDirectory, LowerCaseTwinRemovedAfterTheListing) {
  TempDir area;
  test::make_file(area / "readme", 1, 0);
  test::make_file(area / "README", 2, 0);
  PosixPlatform platform;
  auto dir = platform.open_directory(area.path().c_str());
  FileStatus status;
  EXPECT_EQ(dir->find("none", "NONE", &status), Found::absent);  // lists it
  ASSERT_EQ(dir->find("readme", "README", &status), Found::yes);
  EXPECT_EQ(status.size, 1);
  ASSERT_EQ(::unlink((area / "readme").c_str()), 0);
  ASSERT_EQ(dir->find("readme", "README", &status), Found::yes);
  EXPECT_EQ(status.size, 2);
}

// An allocation that cannot be had, on any processor. Its size and its
// result are kept from the compiler, which would leave it out.
volatile std::size_t too_much = std::numeric_limits<std::size_t>::max() - 65535;
void* volatile kept;
void allocate_too_much() { kept = ::operator new(too_much); }

// An allocation that fails ends the run with the message handed over and
// status 1, on the driver's thread or a pool thread, OUT as it was and the
// new file gone; and throws again once the platform has gone.
TEST(PosixPlatform, FailedAllocationEndsTheRunWithTheMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocator ends the process on its own";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' allocator ends the process on its own";
#endif
#endif
  for (const bool on_a_pool_thread : {false, true}) {
    TempDir tmp;
    test::write_file(tmp / "list.bbs", "A.ZIP x\r\n");
    test::write_file(tmp / "out.bbs", "old\r\n");
    const auto run = [&] {
      PosixPlatform platform;
      platform.on_out_of_memory("as: out of memory");
      const auto input = platform.open_input((tmp / "list.bbs").c_str());
      const auto output = input->open_output((tmp / "out.bbs").c_str());
      if (output->begin()->write("new\r\n", 5).bytes != 5) return;
      if (on_a_pool_thread)
        platform.start_thread(allocate_too_much)->join();
      else
        allocate_too_much();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "^as: out of memory$")
        << on_a_pool_thread;
    EXPECT_EQ(test::names_in(tmp.path()), "list.bbs out.bbs");
    EXPECT_EQ(test::read_file(tmp / "out.bbs"), "old\r\n");
  }
  {
    PosixPlatform platform;
    platform.on_out_of_memory("as: out of memory");
  }
  EXPECT_THROW(allocate_too_much(), std::bad_alloc);
}

// What the driver refuses: no output, or one that may be the list.
bool refused(const Input& input, const std::string& out) {
  const std::unique_ptr<Output> output = input.open_output(out.c_str());
  return output == nullptr || may_be_the_list(output->facts());
}

TEST(PosixPlatform, OutputNamingTheInputIsRefused) {
  TempDir dir;
  test::write_file(dir / "list.bbs", "A.ZIP x\r\n");
  ASSERT_EQ(::link((dir / "list.bbs").c_str(), (dir / "hard.bbs").c_str()), 0);
  ASSERT_EQ(::symlink("list.bbs", (dir / "soft.bbs").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  for (const std::string& other :
       {dir / "list.bbs", dir / "hard.bbs", dir / "soft.bbs",
        dir / "sub/../list.bbs", dir / "./list.bbs"}) {
    PosixPlatform platform;
    auto input = platform.open_input((dir / "list.bbs").c_str());
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(refused(*input, other)) << other;
    EXPECT_EQ(test::read_file(dir / "list.bbs"), "A.ZIP x\r\n");
    EXPECT_EQ(test::names_in(dir.path()), "hard.bbs list.bbs soft.bbs sub")
        << "nothing of the run's is left";
  }
}

// The list named through a link is found by where the link leads.
TEST(PosixPlatform, ListNamedThroughALinkIsRefusedAsItsFile) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "master").c_str(), 0755), 0);
  test::write_file(dir / "master/FILES.BBS", "A.ZIP x\r\n");
  ASSERT_EQ(::symlink("master/FILES.BBS", (dir / "FILES.BBS").c_str()), 0);
  PosixPlatform platform;
  auto input = platform.open_input((dir / "FILES.BBS").c_str());
  ASSERT_NE(input, nullptr);
  EXPECT_TRUE(refused(*input, dir / "master/FILES.BBS"));
  EXPECT_FALSE(refused(*input, dir / "master/FILES.STM"));
}

// The output is replaced whole once the run is complete; before that, and
// after a run that did not complete, it is as it was.
TEST(PosixPlatform, OutputIsReplacedOnlyOnCommit) {
  TempDir dir;
  test::write_file(dir / "list.bbs", "");
  test::write_file(dir / "out.bbs", "old contents");
  ASSERT_EQ(::chmod((dir / "out.bbs").c_str(), 0640), 0);
  PosixPlatform platform;
  auto input = platform.open_input((dir / "list.bbs").c_str());
  for (const bool complete : {false, true}) {
    auto output = input->open_output((dir / "out.bbs").c_str());
    ASSERT_NE(output, nullptr);
    ByteSink* sink = output->begin();
    ASSERT_NE(sink, nullptr);
    ASSERT_EQ(sink->write("new", 3).bytes, 3u);
    ASSERT_TRUE(sink->close());
    EXPECT_EQ(test::read_file(dir / "out.bbs"), "old contents");
    if (complete) {
      EXPECT_TRUE(output->commit());
    }
    output.reset();
    EXPECT_EQ(test::read_file(dir / "out.bbs"),
              complete ? "new" : "old contents");
    EXPECT_EQ(test::names_in(dir.path()), "list.bbs out.bbs");
  }
  struct stat st;
  ASSERT_EQ(::stat((dir / "out.bbs").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the permissions are kept";
}

// A link named as the output stays a link; the file it leads to is
// replaced. A hard link is replaced by name, so that whatever else shares
// the file, the list perhaps on a mount that cannot tell, keeps its bytes.
TEST(PosixPlatform, LinksNamedAsOutput) {
  TempDir dir;
  test::write_file(dir / "list.bbs", "");
  test::write_file(dir / "real.bbs", "old");
  ASSERT_EQ(::symlink("real.bbs", (dir / "soft.bbs").c_str()), 0);
  ASSERT_EQ(::link((dir / "real.bbs").c_str(), (dir / "hard.bbs").c_str()), 0);
  PosixPlatform platform;
  auto input = platform.open_input((dir / "list.bbs").c_str());
  for (const char* name : {"soft.bbs", "hard.bbs"}) {
    auto output = input->open_output((dir / name).c_str());
    ASSERT_NE(output, nullptr);
    ByteSink* sink = output->begin();
    ASSERT_EQ(sink->write(name, 4).bytes, 4u);
    ASSERT_TRUE(sink->close());
    ASSERT_TRUE(output->commit());
  }
  char target[64] = {};
  ASSERT_GT(::readlink((dir / "soft.bbs").c_str(), target, sizeof target), 0);
  EXPECT_STREQ(target, "real.bbs");
  EXPECT_EQ(test::read_file(dir / "real.bbs"), "soft");
  EXPECT_EQ(test::read_file(dir / "hard.bbs"), "hard");
}

// Where OUT's folder takes no new file, OUT is written in place: cut, and
// written from its start even when its offset is shared. Root writes in
// any folder but an immutable one.
TEST(PosixPlatform, OutputInAFolderThatTakesNoNewFileIsWrittenInPlace) {
  TempDir dir;
  const std::string folder = dir / "ro";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  test::write_file(dir / "list.bbs", "");
  test::write_file(dir / "ro/out.bbs", "old contents");
  const bool root = ::geteuid() == 0;
  struct Undo {
    std::string command;
    ~Undo() { test::run_shell(command); }
  } undo{root ? "chattr -i '" + folder + "'" : "chmod 755 '" + folder + "'"};
  if (root ? test::run_shell("chattr +i '" + folder + "' 2>/dev/null") != 0
           : ::chmod(folder.c_str(), 0555) != 0)
    GTEST_SKIP() << "no chattr +i here (a file system without it)";
  PosixPlatform platform;
  auto input = platform.open_input((dir / "list.bbs").c_str());
  auto output = input->open_output((dir / "ro/out.bbs").c_str());
  ASSERT_NE(output, nullptr);
  ByteSink* sink = output->begin();
  ASSERT_NE(sink, nullptr);
  ASSERT_EQ(sink->write("new", 3).bytes, 3u);
  ASSERT_TRUE(sink->close());
  EXPECT_TRUE(output->commit());
  EXPECT_EQ(test::read_file(dir / "ro/out.bbs"), "new");
}

// Where the list and the output are the same object: a file or a FIFO is
// refused, a character device harms nothing.
TEST(PosixPlatform, SameObjectRefusedOnlyWhereItCouldHarmTheList) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const int keep_open = ::open((dir / "fifo").c_str(), O_RDWR);
  ASSERT_GE(keep_open, 0);
  struct Case {
    std::string path;
    bool refused;
  } cases[] = {{"/dev/null", false}, {dir / "fifo", true}};
  for (const Case& c : cases) {
    PosixPlatform platform;
    auto input = platform.open_input(c.path.c_str());
    ASSERT_NE(input, nullptr) << c.path;
    EXPECT_EQ(refused(*input, c.path), c.refused) << c.path;
  }
  ::close(keep_open);
}

// Root writing beside another user (nobody): in a sticky folder, what the
// kernel's protections refuse to the shell's ">" under Debian's settings
// is refused; beyond that only her link to root's file and her FIFO, in
// any folder; whatever is refused is left as it was.
TEST(PosixPlatform, StickyFoldersRefuseWhatTheKernelRefuses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root and a second user";
  test::DebianProtections protections;
  if (!protections.set()) GTEST_SKIP() << "cannot set fs.protected_*";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  test::write_file(dir / "list.bbs", "");
  test::write_file(dir / "secret", "root only");
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
  constexpr uid_t kNobody = 65534;
  struct Folder {
    const char* name;
    mode_t mode;
    uid_t owner;
  } folders[] = {{"sticky", 01777, 0},
                 {"theirs", 01777, kNobody},
                 {"group", 01770, 0},
                 {"open", 0777, 0}};
  PosixPlatform platform;
  auto input = platform.open_input((dir / "list.bbs").c_str());
  int checked = 0, refused = 0;
  for (const Folder& f : folders) {
    const std::string folder = dir / f.name;
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), f.owner, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), f.mode), 0);
    for (const uid_t owner : {kNobody, uid_t{0}}) {
      for (const std::string kind : {"link", "file", "fifo"}) {
        std::string path = folder;
        path += "/" + kind;
        path += owner == 0 ? "-root" : "-nobody";
        const std::string what =
            f.name + ("/" + kind) + (owner == 0 ? " of root" : " of nobody");
        if (kind == "link") {
          ASSERT_EQ(::symlink((dir / "secret").c_str(), path.c_str()), 0);
        } else if (kind == "file") {
          test::write_file(path, "theirs");
          ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
        } else {
          ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
        }
        ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0);
        // A reader, so that no open of the FIFO waits.
        const int reader =
            kind == "fifo" ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        errno = 0;
        const int kernel = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
        const bool kernel_refuses = kernel < 0 && errno == EACCES;
        if (kernel >= 0) ::close(kernel);
        refused += kernel_refuses;
        errno = 0;
        const std::unique_ptr<Output> output = input->open_output(path.c_str());
        const bool hers_refused = owner != 0 && kind != "file";
        EXPECT_EQ(output == nullptr && errno == EACCES,
                  kernel_refuses || hers_refused)
            << what;
        if (reader >= 0) ::close(reader);
        ++checked;
      }
    }
  }
  // Nobody's link, file and FIFO in root's sticky folder, her file in the
  // group's.
  EXPECT_EQ(checked, 24);
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(test::read_file(dir / "secret"), "root only");
  EXPECT_EQ(test::read_file(dir / "sticky/file-nobody"), "theirs");
}

// What root's run finds in an upload area beside another user (nobody):
// her links lead only to what is hers, her FIFOs and possible hard links
// to root's files are refused, a program is never OUT; root's own links
// and FIFOs work. The same in each kind of area, with Debian's
// protections and with them off: the rules are the program's own.
class UploadArea : public ::testing::Test {
 protected:
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root and a second user";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir / "private").c_str(), 0700), 0);
    test::write_file(dir / "private/secret", "SECRET.ZIP root only\r\n");
    ASSERT_EQ(::chmod((dir / "private/secret").c_str(), 0600), 0);
    test::write_file(dir / "readable", "");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(
        ::symlink((dir / "private/secret").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mknod((dir / "null").c_str(), S_IFCHR | 0600, makedev(1, 3)),
              0);
  }

  // An area of this mode and owner, with her own files and links in it.
  std::string make_area(const char* name, mode_t mode, uid_t owner) {
    std::string a = dir / name;
    EXPECT_EQ(::mkdir(a.c_str(), 0755), 0);
    EXPECT_EQ(::chown(a.c_str(), owner, kNogroup), 0);
    EXPECT_EQ(::chmod(a.c_str(), mode), 0);
    hers(a + "/her.bbs", "file");
    hers(a + "/herdir", "folder");
    for (const auto& [link, target] :
         std::vector<std::pair<std::string, std::string>>{
             {"to-secret", dir / "private/secret"},
             {"to-hers", "her.bbs"},
             {"to-her-by-root", a + "/root-to-hers"},
             {"to-private", dir / "private"},
             {"to-herdir", a + "/herdir"},
             {"new-in-private", dir / "private/NEW.STM"},
             {"new-in-herdir", "herdir/NEW.STM"},
             {"stamps", dir / "private"},
             {"environ", "/proc/self/environ"},
             {"fd1", "/proc/self/fd/1"},
             {"device", "/dev/zero"},
             {"dangling", dir / "private/none"},
         })
      hers(std::string(a).append("/").append(link), "link", target);
    EXPECT_EQ(::symlink("her.bbs", (a + "/root-to-hers").c_str()), 0);
    EXPECT_EQ(
        ::symlink((dir / "private/secret").c_str(), (a + "/root-link").c_str()),
        0);
    EXPECT_EQ(::symlink((dir / "private").c_str(), (a + "/root-dir").c_str()),
              0);
    hers(a + "/her-fifo", "fifo");
    EXPECT_EQ(::mkfifo((a + "/root-fifo").c_str(), 0600), 0);
    // Root's files she may have linked where hard links are unprotected.
    for (const char* name : {"hard-secret", "hard-readable"}) {
      const std::string from = std::string(name) == "hard-secret"
                                   ? dir / "private/secret"
                                   : dir / "readable";
      EXPECT_EQ(::link(from.c_str(), (a + "/" + name).c_str()), 0);
    }
    // Root's FIFO and device from elsewhere: one would wait for no one,
    // the other be read or written raw.
    EXPECT_EQ(::link((dir / "fifo").c_str(), (a + "/hard-fifo").c_str()), 0);
    EXPECT_EQ(::link((dir / "null").c_str(), (a + "/hard-device").c_str()), 0);
    // Root's own link from elsewhere, which would count as root's.
    EXPECT_EQ(::link((dir / "link").c_str(), (a + "/hard-root-link").c_str()),
              0);
    // One whose first name root took away since (replaced by rename).
    const std::string gone = dir / "gone";
    test::write_file(gone, "GONE.ZIP root only\r\n");
    EXPECT_EQ(::chmod(gone.c_str(), 0600), 0);
    EXPECT_EQ(::link(gone.c_str(), (a + "/hard-orphan").c_str()), 0);
    EXPECT_EQ(::unlink(gone.c_str()), 0);
    // Root's own list that the area's group, not anyone, may read.
    test::write_file(a + "/group-list", "GROUP.ZIP x\r\n");
    EXPECT_EQ(::chown((a + "/group-list").c_str(), 0, kNogroup), 0);
    EXPECT_EQ(::chmod((a + "/group-list").c_str(), 0640), 0);
    test::write_file(a + "/setuid", "old");
    EXPECT_EQ(::chmod((a + "/setuid").c_str(), 04755), 0);
    return a;
  }

  static void hers(const std::string& path, const std::string& kind,
                   const std::string& target = "") {
    int made = 0;
    if (kind == "link") made = ::symlink(target.c_str(), path.c_str());
    if (kind == "fifo") made = ::mkfifo(path.c_str(), 0666);
    if (kind == "folder") made = ::mkdir(path.c_str(), 0755);
    if (kind == "file") test::write_file(path, "HER.ZIP x\r\n");
    EXPECT_EQ(made, 0) << path;
    EXPECT_EQ(::lchown(path.c_str(), kNobody, kNogroup), 0) << path;
  }

  TempDir dir;
};

TEST_F(UploadArea, OnlyWhatIsHersIsReadWrittenOrShown) {
  struct Area {
    const char* name;
    mode_t mode;
    uid_t owner;
  } areas[] = {
      {"uploaders", 02775, 0}, {"sticky", 03775, 0}, {"board", 0755, kNobody}};
  // What LIST and OUT are named, and whether they are refused. Her own
  // file in a sticky folder that her group may write is refused as OUT, as
  // the kernel refuses it to the shell's ">" (protected_regular=2). A list
  // the area's group may read is refused as LIST only in her own folder,
  // whose owner may not be of that group.
  constexpr int kSticky = 2;
  constexpr int kHerFolder = 3;
  struct Name {
    const char* path;
    int list_refused;
    int out_refused;
  } names[] = {
      {"to-secret", true, true},
      {"to-hers", false, kSticky},
      {"to-her-by-root", false, kSticky},
      {"root-link", false, false},
      {"new-in-private", true, true},
      {"new-in-herdir", true, false},
      {"stamps/FILES.STM", true, true},
      {"environ", true, true},
      {"fd1", true, true},
      {"device", true, true},
      {"her-fifo", true, true},
      {"hard-secret", true, true},
      {"hard-readable", false, true},
      {"hard-orphan", true, false},
      {"group-list", kHerFolder, false},
      {"hard-fifo", true, true},
      {"hard-device", true, true},
      {"hard-root-link", true, true},
      {"setuid", false, true},
  };
  // What DIR is named, and whether it cannot be searched.
  struct Dir {
    const char* path;
    bool refused;
  } dirs[] = {{"to-private", true},
              {"to-herdir", false},
              {"root-dir", false},
              {"dangling", true},
              {"stamps", true}};
  for (const bool on : {true, false}) {
    test::DebianProtections protections(on);
    if (!protections.set()) GTEST_SKIP() << "cannot set fs.protected_*";
    for (const Area& area : areas) {
      const std::string a =
          make_area((std::string(area.name) + (on ? "-on" : "-off")).c_str(),
                    area.mode, area.owner);
      PosixPlatform platform;
      auto list = platform.open_input((dir / "readable").c_str());
      ASSERT_NE(list, nullptr);
      for (const Name& n : names) {
        const std::string path = a + "/" + n.path;
        const std::string what = path + (on ? " (protected)" : "");
        const bool sticky = (area.mode & S_ISVTX) != 0;
        EXPECT_EQ(platform.open_input(path.c_str()) == nullptr,
                  n.list_refused == kHerFolder ? area.owner != 0
                                               : n.list_refused != 0)
            << "LIST " << what;
        EXPECT_EQ(list->open_output(path.c_str()) == nullptr,
                  n.out_refused == kSticky ? sticky : n.out_refused != 0)
            << "OUT " << what;
      }
      for (const Dir& d : dirs) {
        const std::string path = a + "/" + d.path;
        EXPECT_EQ(platform.open_directory(path.c_str()) == nullptr, d.refused)
            << "DIR " << path;
      }
      EXPECT_EQ(test::names_in(dir / "private"), "secret");
      EXPECT_EQ(test::read_file(a + "/setuid"), "old");
    }
  }
  EXPECT_EQ(test::read_file(dir / "private/secret"),
            "SECRET.ZIP root only\r\n");
}

// DIR's entries: her link shows only what is hers; root's links and her
// links to her own files show their status.
TEST_F(UploadArea, EntriesThatAreHerLinksShowOnlyHers) {
  const std::string a = make_area("uploaders", 02775, 0);
  test::make_file(a + "/herdir/HERS.ZIP", 4321, test::kMarch1994);
  ASSERT_EQ(::chown((a + "/herdir/HERS.ZIP").c_str(), kNobody, kNogroup), 0);
  hers(a + "/her-to-hers", "link", "herdir/HERS.ZIP");
  hers(a + "/her-to-root-link", "link", "root-link");
  hers(a + "/via-private", "link", "to-private/secret");
  hers(a + "/via-root-dir", "link", "root-dir/secret");
  // Root's own link on to hers, which she may swap for one to anything.
  ASSERT_EQ(::symlink("to-secret", (a + "/root-to-her-link").c_str()), 0);
  struct Case {
    const char* name;
    bool found;
  } cases[] = {{"to-secret", false},        {"dangling", false},
               {"her-to-root-link", false}, {"via-private", false},
               {"root-link", true},         {"her-to-hers", true},
               {"via-root-dir", false},     {"root-to-her-link", false},
               {"root-to-hers", true},      {"hard-root-link", false}};
  PosixPlatform platform;
  auto directory = platform.open_directory(a.c_str());
  ASSERT_NE(directory, nullptr);
  for (const Case& c : cases) {
    FileStatus status{};
    EXPECT_EQ(directory->find(c.name, c.name, &status),
              c.found ? Found::yes : Found::absent)
        << c.name;
    if (c.found && std::string(c.name) == "her-to-hers") {
      EXPECT_EQ(status.size, 4321);
    }
  }
}

// Root's own FIFO as LIST is read once its writer comes; another user's is
// refused at once, and so is one as OUT, whether a reader waits or not.
TEST_F(UploadArea, FifosNeverHangTheRun) {
  const std::string a = make_area("sticky", 03775, 0);
  std::thread writer([&a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    test::write_file(a + "/root-fifo", "FROM.ZIP producer\r\n");
  });
  PosixPlatform platform;
  auto list = platform.open_input((a + "/root-fifo").c_str());
  writer.join();
  ASSERT_NE(list, nullptr);
  char buffer[64];
  const IoResult got = list->source().read(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got.bytes), "FROM.ZIP producer\r\n");
  EXPECT_EQ(platform.open_input((a + "/her-fifo").c_str()), nullptr);
  const int reader =
      ::open((a + "/her-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(list->open_output((a + "/her-fifo").c_str()), nullptr);
  ::close(reader);
}

// No set-id bit or capability ever reaches the new list; an OUT that has
// them is refused and keeps its bytes.
TEST_F(UploadArea, NoProgramIsEverOut) {
  const std::string a = make_area("board", 0755, kNobody);
  // A capability (cap_setuid+ep) as setcap(8) sets it: revision 2,
  // effective, then the permitted and inheritable words, little-endian.
  test::write_file(a + "/capable", "old");
  const unsigned char cap[20] = {0x01, 0, 0, 0x02, 0x80};
  if (::setxattr((a + "/capable").c_str(), "security.capability", cap,
                 sizeof cap, 0) != 0)
    GTEST_SKIP() << "this file system takes no capabilities";
  PosixPlatform platform;
  auto list = platform.open_input((dir / "readable").c_str());
  for (const char* name : {"setuid", "capable"}) {
    EXPECT_EQ(list->open_output((a + "/" + name).c_str()), nullptr) << name;
    EXPECT_EQ(test::read_file(a + "/" + name), "old") << name;
  }
  // An OUT made set-id after it was checked gets no bit anyway.
  test::write_file(a + "/later", "old");
  auto output = list->open_output((a + "/later").c_str());
  ASSERT_NE(output, nullptr);
  ASSERT_EQ(::chmod((a + "/later").c_str(), 06755), 0);
  ByteSink* sink = output->begin();
  ASSERT_NE(sink, nullptr);
  ASSERT_TRUE(sink->close());
  output->commit();
  struct stat st;
  ASSERT_EQ(::stat((a + "/later").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
}

// Another user who owns a folder on OUT's path, or OUT's name, changes it
// between the program's steps: the run works on what it opened, and where
// that no longer is OUT, fails and leaves everything as it was.
// What the other user does, and at which step (a hook takes no state).
struct Race {
  std::string dir;
  std::string step;
  bool swaps_folder = false;
} g_race;

void race(const char* step) {
  if (g_race.step != step) return;
  const std::string& d = g_race.dir;
  if (g_race.swaps_folder) {
    ASSERT_EQ(::rename((d + "/out").c_str(), (d + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/root").c_str(), (d + "/out").c_str()), 0);
  } else {
    ::unlink((d + "/out/OUT.BBS").c_str());
    ASSERT_EQ(
        ::symlink((d + "/root/OUT.BBS").c_str(), (d + "/out/OUT.BBS").c_str()),
        0);
  }
  // Nothing of the run's has a name yet: no one else can open it.
  EXPECT_EQ(test::names_in(d + (g_race.swaps_folder ? "/moved" : "/out")),
            "OUT.BBS");
}

TEST(PosixPlatform, RacesBetweenTheStepsChangeNothingElse) {
  struct Case {
    const char* what;
    const char* step;
    bool swaps_folder;
    bool out_exists;
    bool completes;
  } cases[] = {
      {"the folder swapped for a link", "resolved", true, true, true},
      {"a link planted at a new OUT's name", "resolved", false, false, false},
      {"OUT swapped for a link before the rename", "commit", false, true,
       false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "root").c_str(), 0700), 0);
    test::write_file(dir / "list.bbs", "");
    test::write_file(dir / "root/OUT.BBS", "root only");
    if (c.out_exists) test::write_file(dir / "out/OUT.BBS", "old");
    g_race = {dir.path(), c.step, c.swaps_folder};
    posix_output_step = race;
    PosixPlatform platform;
    auto input = platform.open_input((dir / "list.bbs").c_str());
    auto output = input->open_output((dir / "out/OUT.BBS").c_str());
    ASSERT_NE(output, nullptr) << c.what;
    ByteSink* sink = output->begin();
    ASSERT_EQ(sink->write("new", 3).bytes, 3u);
    ASSERT_TRUE(sink->close());
    EXPECT_EQ(output->commit(), c.completes) << c.what;
    output.reset();
    posix_output_step = nullptr;
    EXPECT_EQ(test::read_file(dir / "root/OUT.BBS"), "root only") << c.what;
    EXPECT_EQ(test::names_in(dir / "root"), "OUT.BBS") << c.what;
    if (c.completes) {
      EXPECT_EQ(test::read_file(dir / "moved/OUT.BBS"), "new") << c.what;
    } else {
      EXPECT_EQ(test::names_in(dir / "out"), "OUT.BBS") << c.what;
    }
  }
}

// Signals are the main thread's to take: a pool thread has them all
// blocked, and the thread that started it keeps its own mask.
TEST(PosixPlatform, ThreadsStartWithSignalsBlocked) {
  PosixPlatform platform;
  bool blocked = false;
  std::unique_ptr<Thread> thread = platform.start_thread([&blocked] {
    sigset_t mask;
    blocked = ::pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0 &&
              sigismember(&mask, SIGINT) == 1 &&
              sigismember(&mask, SIGTERM) == 1;
  });
  ASSERT_NE(thread, nullptr);
  thread->join();
  EXPECT_TRUE(blocked);
  sigset_t mine;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mine), 0);
  EXPECT_EQ(sigismember(&mine, SIGINT), 0);
}

// A handler installed without SA_RESTART, as a program's caller may leave
// one: the signal interrupts a blocked read, write or poll with EINTR.
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &old_);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &old_, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction old_ {};
};

// The slow other end of a pipe: for some 20 ms it only waits, or sends the
// calling thread signals, and then does its part.
std::thread slow_peer(bool signals, std::function<void()> part) {
  const pthread_t caller = ::pthread_self();
  return std::thread([signals, caller, part = std::move(part)] {
    for (int i = 0; i < 20; ++i) {
      if (signals) ::pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    part();
  });
}

// The ways a list or an output may come: handed down non-blocking (on BSD
// and macOS also when named /dev/stdout or /dev/fd/N), and while signals
// arrive.
struct StreamCase {
  const char* what;
  bool non_blocking;
  bool signals;
};
constexpr StreamCase kStreamCases[] = {
    {"non-blocking", true, false},
    {"interrupted", false, true},
    {"non-blocking and interrupted", true, true},
};

void set_non_blocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

TEST(PosixStreams, ListFromASlowWriterIsReadWhole) {
  InterruptingSignal signal;
  for (const StreamCase& c : kStreamCases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (c.non_blocking) set_non_blocking(fds[0]);
    const std::unique_ptr<ByteSource> source = make_fd_source(UniqueFd(fds[0]));
    std::thread writer = slow_peer(c.signals, [fd = fds[1]] {
      EXPECT_EQ(::write(fd, "A.ZIP x\r\n", 9), 9);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(::write(fd, "B.ZIP\r\n", 7), 7);
      ::close(fd);
    });
    TextReader reader(*source);
    std::string text;
    TextReader::Status status;
    while ((status = reader.next()) == TextReader::Status::piece)
      text += reader.piece();
    writer.join();
    EXPECT_EQ(status, TextReader::Status::end) << c.what;
    EXPECT_EQ(text, "A.ZIP x\nB.ZIP\n") << c.what;
  }
}

// More than the pipe and the writer's buffer hold, so that writes block or
// come up short.
TEST(PosixStreams, OutputToASlowReaderIsWrittenWhole) {
  std::string text;
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string line = "FILE" + std::to_string(i) + ".ZIP a file";
    text += line + "\n";
    expected += line + "\r\n";
  }
  ASSERT_GT(expected.size(), kStreamBufferSize);
  InterruptingSignal signal;
  for (const StreamCase& c : kStreamCases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    if (c.non_blocking) set_non_blocking(fds[1]);
    const std::unique_ptr<ByteSink> sink = make_fd_sink(UniqueFd(fds[1]));
    std::string got;
    std::thread reader = slow_peer(c.signals, [fd = fds[0], &got] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        got.append(buffer, static_cast<std::size_t>(n));
      ::close(fd);
    });
    TextWriter writer(*sink);
    // The close lets the reader see the end, also after a failure.
    const bool written = writer.write(text);
    const bool closed = writer.close();
    reader.join();
    EXPECT_TRUE(written && closed) << c.what;
    EXPECT_TRUE(got == expected) << c.what << ": " << got.size() << " of "
                                 << expected.size() << " bytes";
  }
}

// The new file's sink sets the disk writing a megabyte at a time as it
// goes: over a file that takes the hint and a descriptor that refuses it
// (a pipe), writes that cross those megabytes unevenly arrive whole, and
// the closing flush succeeds.
TEST(PosixStreams, SyncedOutputIsWrittenWholeWhetherTheHintIsTakenOrNot) {
  std::string text;
  for (int i = 0; text.size() < (std::size_t{3} << 20) + 12345; ++i)
    text += "FILE" + std::to_string(i) + ".ZIP a file\r\n";
  const auto write_all = [&text](int fd) {
    const std::unique_ptr<ByteSink> sink = make_synced_sink(fd);
    std::size_t done = 0;
    for (std::size_t step = 1; done < text.size();
         step = step * 3 % 700001 + 1) {
      const IoResult r =
          sink->write(text.data() + done, std::min(step, text.size() - done));
      if (r.failed || r.bytes == 0) return false;
      done += r.bytes;
    }
    return sink->close();
  };

  TempDir area;
  const UniqueFd file(
      ::open((area / "new").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  EXPECT_TRUE(write_all(file.get()));
  EXPECT_TRUE(test::read_file(area / "new") == text);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string got;
  std::thread reader([fd = fds[0], &got] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
  });
  EXPECT_TRUE(write_all(fds[1]));
  ::close(fds[1]);
  reader.join();
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
}

class PosixLocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::string date(const char* tz, std::int64_t t) {
    setenv("TZ", tz, 1);
    tzset();
    CalendarDate d{};
    char out[8];
    format_date(PosixLocalTime().date(t, &d) ? &d : nullptr, out);
    return std::string(out, 8);
  }

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(PosixLocalTimeTest, HonoursTz) {
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kApril10 = kHour * 24 * 99;  // 1970-04-10 00:00 UTC
  struct Case {
    const char* tz;
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {"UTC0", 762868800, "03/05/94"},
      {"UTC0", -86400, "12/31/69"},
      // Five hours west of UTC, midnight UTC is still the day before.
      {"EST5", 946684800, "12/31/99"},
      {"Asia/Kathmandu", 946684800 - 5 * 3600 - 44 * 60, "01/01/00"},
      {"Asia/Kathmandu", 946684800 - 5 * 3600 - 46 * 60, "12/31/99"},
      // Half an hour of summer time, three hours east, inside one UTC day
      // whose two ends are both on standard time.
      {"ZZZ0YYY-3,J100/22,J101/1:30", kApril10 + 12 * kHour, "04/10/70"},
      {"ZZZ0YYY-3,J100/22,J101/1:30", kApril10 + 22 * kHour, "04/11/70"},
      {"ZZZ0YYY-3,J100/22,J101/1:30", kApril10 + 22 * kHour + 1800, "04/10/70"},
      // The same the other way: west of UTC, back to the day before.
      {"ZZZ0YYY3,J100/1,J100/2", kApril10 + 2 * kHour, "04/09/70"},
      {"ZZZ0YYY3,J100/1,J100/2", kApril10 + 4 * kHour, "04/10/70"},
      {"UTC0", INT64_MAX, "00/00/00"},
      {"UTC0", INT64_MIN, "00/00/00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(date(c.tz, c.seconds), c.text) << c.tz << " " << c.seconds;
}

}  // namespace
}  // namespace areastamp
