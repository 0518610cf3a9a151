#include "driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "case_fold.h"
#include "memory_platform.h"

namespace areastamp {
namespace {

using namespace std::string_literals;

// The program's run over a platform, with argv as main() gets it.
int run_args(MemoryPlatform& platform, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(static_cast<int>(args.size()), argv.data(), platform);
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area.add("GOOD.ZIP", {4321, 762868800});
    area.add("other.txt", {12, 0});
    platform.directories["Files"] = &area;
  }

  int run_with(std::vector<std::string> args) {
    return run_args(platform, std::move(args));
  }

  int run_on(const std::string& list) {
    platform.files["LIST.BBS"] = list;
    return run_with({"C:\\BBS\\AREASTAMP.EXE", "LIST.BBS", "Files", "OUT.BBS"});
  }

  std::string output() { return platform.files["OUT.BBS"]; }

  MemoryDirectory area;
  MemoryPlatform platform;
};

TEST_F(DriverTest, AnnotatesFoundEntriesAndCopiesEverythingElse) {
  const std::string list =
      "Area header\r\n"  // an entry line that names no file
      " indented\r\n"
      "good.zip   A good file\r\n"
      "+more\r\n"
      "\r\n"
      "OTHER.TXT\tTabbed\r\n"
      "LOST.ARJ gone\r\n"
      "GOOD.ZIP";
  EXPECT_EQ(run_on(list), 0);
  EXPECT_EQ(output(),
            "Area header\r\n"
            " indented\r\n"
            "good.zip         4321 03/05/94 A good file\r\n"
            "+more\r\n"
            "\r\n"
            "OTHER.TXT          12 01/01/70 Tabbed\r\n"
            "LOST.ARJ gone\r\n"
            "GOOD.ZIP         4321 03/05/94 ");
  EXPECT_EQ(
      platform.errors,
      "c:\\bbs\\areastamp.exe: warning: 'files/area' not found, skipped.\n"
      "c:\\bbs\\areastamp.exe: warning: 'files/lost.arj' not found, "
      "skipped.\n");
}

// A missing entry's line is copied, and its warning names the lookup path
// as every message shows it.
TEST_F(DriverTest, MissingEntriesAreCopiedWithTheirLowerCasedPath) {
  platform.directories["C:/BBS/Files"] = &area;
  struct Case {
    std::string line, path;
  } cases[] = {
      {"NOFILE.ZIP desc\r\n", "c:/bbs/files/nofile.zip"},
      {"-------------\r\n", "c:/bbs/files/-------------"},
      // A cut name would look up another file; the whole token is used.
      {"GOOD.ZIPX desc\r\n", "c:/bbs/files/good.zipx"},
      // Names that would leave the directory or cannot be file names.
      {"/ETC/PASSWD desc\r\n", "c:/bbs/files//etc/passwd"},
      {"SUBDIR/../GOOD.ZIP desc\r\n", "c:/bbs/files/subdir/../good.zip"},
      {"GOOD.ZIP\0 desc\r\n"s, "c:/bbs/files/good.zip?"s},
      // Control codes reach no terminal, C1 ones in UTF-8 neither; other
      // bytes from 0x80 stay readable.
      {"\x1b[2J\x07\b\x7f\xc9\xcd.ZIP x\r\n",
       "c:/bbs/files/?[2j???\xc9\xcd.zip"},
      {"\xC2\x9B"
       "2J\xC2\x85\xC2\xA0\x9B\xC2.ZIP x\r\n",
       "c:/bbs/files/?2j?\xC2\xA0\x9B\xC2.zip"},
  };
  for (const Case& c : cases) {
    platform.errors.clear();
    platform.files["LIST.BBS"] = c.line;
    const int before = area.queries;
    EXPECT_EQ(run_with({"AS", "LIST.BBS", "C:/BBS/Files", "OUT.BBS"}), 0);
    EXPECT_EQ(output(), c.line);
    EXPECT_EQ(platform.errors,
              "as: warning: '" + c.path + "' not found, skipped.\n");
    EXPECT_LE(area.queries - before, 1);
  }
}

TEST_F(DriverTest, UsageErrors) {
  EXPECT_EQ(run_with({"./AS"}), 1);
  EXPECT_EQ(run_with({"./AS", "a", "b"}), 1);
  EXPECT_EQ(run_with({"./AS", "a", "b", "c", "d"}), 1);
  EXPECT_EQ(platform.errors, "usage: ./as <files.bbs> <filepath> <output>"s +
                                 "usage: ./as <files.bbs> <filepath> <output>" +
                                 "usage: ./as <files.bbs> <filepath> <output>");
  platform.errors.clear();
  char* no_args[] = {nullptr};
  EXPECT_EQ(run(0, no_args, platform), 1);
  EXPECT_EQ(platform.errors, "usage:  <files.bbs> <filepath> <output>");
  EXPECT_TRUE(platform.files.empty());
}

TEST_F(DriverTest, OpenAndCreateFailures) {
  EXPECT_EQ(run_with({"AS", "Missing.BBS", "Files", "OUT.BBS"}), 1);
  EXPECT_EQ(platform.errors, "as: couldn't open 'Missing.BBS'");
  EXPECT_EQ(platform.files.count("OUT.BBS"), 0u);

  platform.errors.clear();
  platform.files["LIST.BBS"] = "GOOD.ZIP x\r\n";
  EXPECT_EQ(run_with({"AS", "LIST.BBS", "Files", "Files"}), 1);
  EXPECT_EQ(platform.errors, "as: couldn't create 'Files'");

  platform.errors.clear();
  EXPECT_EQ(run_with({"AS", "LIST.BBS", "Files", "LIST.BBS"}), 1);
  EXPECT_EQ(platform.errors, "as: couldn't create 'LIST.BBS'");
  EXPECT_EQ(platform.files["LIST.BBS"], "GOOD.ZIP x\r\n");
}

TEST_F(DriverTest, EmptyListGivesEmptyOutput) {
  EXPECT_EQ(run_on(""), 0);
  EXPECT_EQ(platform.files.count("OUT.BBS"), 1u);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(run_on("\x1a"), 0);
  EXPECT_EQ(output(), "");
}

TEST_F(DriverTest, LongLinesAreClassifiedOnceAndComeOutWhole) {
  // The second piece would look like an entry naming GOOD.ZIP.
  const std::string filler(512 - 10, 'x');
  const std::string copied = "NOFILE.ZIP" + filler + "GOOD.ZIP tail\r\n";
  const std::string found = "GOOD.ZIP " + std::string(600, 'd') + "\r\n";
  EXPECT_EQ(run_on(copied + found), 0);
  EXPECT_EQ(output(), copied + "GOOD.ZIP         4321 03/05/94 " +
                          std::string(600, 'd') + "\r\n");
  EXPECT_EQ(platform.errors,
            "c:\\bbs\\areastamp.exe: warning: 'files/nofile.zip" + filler +
                "' not found, skipped.\n");
}

TEST_F(DriverTest, NulBytesAreCopied) {
  const std::string list =
      "a\0b\r\n\0GOOD.ZIP\r\nGOOD.ZIP x\0y\r\nGO\0D.ZIP z\r\n"s;
  EXPECT_EQ(run_on(list), 0);
  EXPECT_EQ(
      output(),
      "a\0b\r\n\0GOOD.ZIP\r\nGOOD.ZIP         4321 03/05/94 x\0y\r\nGO\0D.ZIP z\r\n"s);
  EXPECT_EQ(platform.errors,
            "c:\\bbs\\areastamp.exe: warning: 'files/a?b' not found, skipped.\n"
            "c:\\bbs\\areastamp.exe: warning: 'files/go?d.zip' not found, "
            "skipped.\n");
}

// Eight lines that take many 64-byte reads and writes.
const char kSmallList[] =
    "  Header of the area\r\n"
    "GOOD.ZIP   The good file\r\n"
    "           continued on a second line\r\n"
    "LOST.ARJ   Not in the area\r\n"
    "other.txt  Notes\r\n"
    "+plus continuation\r\n"
    "\r\n"
    "GOOD.ZIP   Listed twice\r\n";

// A directory whose query runs out of memory, on the first miss (as a
// listing of a huge directory may).
class HungryDirectory : public FileDirectory {
 public:
  Found find(std::string_view lower, std::string_view,
             FileStatus* status) override {
    if (lower == "huge.zip") throw std::bad_alloc();
    *status = {1, 0};
    return Found::yes;
  }
};

// Every read and every write of a run, failed in turn, ends the run with
// status 1 and its message once, after any warnings. A new file is
// dropped and OUT stays as it was; written in place (where no new file can
// be made beside it), OUT holds what was written before the failure: the
// whole lines read before a failed read, exactly the writes before a
// failed write.
TEST_F(DriverTest, EveryFailedReadOrWriteEndsTheRunWithStatus1) {
  platform.read_chunk = 16;
  ASSERT_EQ(run_on(kSmallList), 0);
  const std::string expected = output();
  struct Sweep {
    const char* what;
    int MemoryPlatform::*fail_at;
    const char* message;
    std::size_t calls;  // the reads or writes of a whole run
  } sweeps[] = {
      {"read", &MemoryPlatform::read_fail_at,
       "c:\\bbs\\areastamp.exe: couldn't read 'LIST.BBS'",
       (sizeof kSmallList - 1 + 15) / 16 + 1},
      {"write", &MemoryPlatform::write_fail_at,
       "c:\\bbs\\areastamp.exe: couldn't write 'OUT.BBS'",
       (expected.size() + 63) / 64},
  };
  for (const Sweep& sweep : sweeps) {
    for (const bool in_place : {false, true}) {
      platform.write_in_place = in_place;
      int n = 1;
      for (;; ++n) {
        platform.errors.clear();
        platform.files["OUT.BBS"] = "last good";
        platform.*sweep.fail_at = n;
        if (run_on(kSmallList) == 0) break;
        const std::string& errors = platform.errors;
        const std::size_t at = errors.find(sweep.message);
        EXPECT_EQ(at + std::strlen(sweep.message), errors.size())
            << sweep.what << n;
        if (!in_place)
          EXPECT_EQ(output(), "last good") << sweep.what << n;
        else if (sweep.fail_at == &MemoryPlatform::write_fail_at)
          EXPECT_EQ(output(), expected.substr(0, std::size_t{64} * (n - 1)))
              << n;
        else
          EXPECT_EQ(expected.compare(0, output().size(), output()), 0)
              << sweep.what << n;
      }
      platform.*sweep.fail_at = 0;
      EXPECT_EQ(static_cast<std::size_t>(n - 1), sweep.calls) << sweep.what;
      EXPECT_EQ(output(), expected) << sweep.what;
    }
  }
}

// Where the output is written in place, the run's own buffers must not
// keep what was read before a failed read: every whole line read before
// it is in the output, annotated.
TEST_F(DriverTest, FailedReadKeepsEveryWholeLineReadBeforeIt) {
  std::string list;
  for (int i = 0; i < 300; ++i)
    list += i % 2 ? "GOOD.ZIP line " + std::to_string(i) + "\r\n"
                  : "; comment " + std::to_string(i) + "\r\n";
  platform.buffer_size = kStreamBufferSize;
  platform.read_chunk = 4000;
  platform.write_in_place = true;
  for (unsigned cpus : {1u, 4u}) {
    platform.cpus = cpus;
    platform.read_fail_at = 0;
    ASSERT_EQ(run_on(list.substr(0, list.rfind('\n', 3999) + 1)), 0);
    const std::string expected = output();
    platform.read_fail_at = 2;
    platform.errors.clear();
    EXPECT_EQ(run_on(list), 1);
    EXPECT_EQ(platform.errors,
              "c:\\bbs\\areastamp.exe: couldn't read 'LIST.BBS'");
    EXPECT_EQ(output(), expected) << cpus;
  }
}

// Every way a run can fail after OUT was opened: OUT stays as it was, and
// a new OUT is not made.
TEST_F(DriverTest, FailedRunKeepsTheLastGoodOutput) {
  HungryDirectory hungry;
  struct Case {
    const char* what;
    void (*set)(MemoryPlatform&);
    const char* message;
  } cases[] = {
      {"read", [](MemoryPlatform& p) { p.read_fail_at = 1; },
       "couldn't read 'LIST.BBS'"},
      {"write", [](MemoryPlatform& p) { p.write_fail_at = 1; },
       "couldn't write 'OUT.BBS'"},
      {"close", [](MemoryPlatform& p) { p.close_fails = true; },
       "couldn't write 'OUT.BBS'"},
      {"rename", [](MemoryPlatform& p) { p.commit_fails = true; },
       "couldn't write 'OUT.BBS'"},
      {"memory", [](MemoryPlatform& p) { p.files["HUGE"] = ""; },
       "out of memory"},
      {"directory", [](MemoryPlatform& p) { p.directory_open_fails = true; },
       "couldn't search 'Files'"},
  };
  for (const Case& c : cases) {
    for (const bool existed : {true, false}) {
      MemoryPlatform fresh;
      fresh.directories["Files"] = &area;
      fresh.buffer_size = 4;
      c.set(fresh);
      if (fresh.files.erase("HUGE") != 0) fresh.directories["Files"] = &hungry;
      fresh.files["LIST.BBS"] = "HUGE.ZIP x\r\n" + std::string(kSmallList);
      if (existed) fresh.files["OUT.BBS"] = "last good";
      EXPECT_EQ(run_args(fresh, {"as", "LIST.BBS", "Files", "OUT.BBS"}), 1)
          << c.what;
      // The message once, after any warnings.
      const std::string message = "as: "s + c.message;
      EXPECT_EQ(fresh.errors.find(message) + message.size(),
                fresh.errors.size())
          << c.what;
      EXPECT_EQ(fresh.files.count("OUT.BBS"), existed ? 1u : 0u) << c.what;
      EXPECT_EQ(fresh.files["OUT.BBS"], existed ? "last good" : "") << c.what;
    }
  }
}

// Every way the new list takes OUT's place, by the rules each system runs:
// with a named new file, with no exclusive rename, into OUT where its
// rights cannot go over or a board holds it, and the failures of each.
// A new OUT never replaces a file that appeared meanwhile, the copy into
// OUT grows it first and cuts it back, whole, where the disk fills, and no
// new file is ever left beside OUT.
TEST_F(DriverTest, NewListTakesOutsPlaceOrLeavesItAsItWas) {
  using Set = void (*)(MemoryPlatform&);
  const Set named = [](MemoryPlatform& p) { p.named_new_files = true; };
  const Set appears = [](MemoryPlatform& p) {
    p.at_commit = [](MemoryPlatform& q) { q.files.emplace("OUT.BBS", "hers"); };
  };
  const Set no_exclusive = [](MemoryPlatform& p) {
    p.exclusive_rename = false;
  };
  const Set disk_full = [](MemoryPlatform& p) { p.out_room = 20; };
  const Set no_rights = [](MemoryPlatform& p) { p.rights_kept = false; };
  const Set held = [](MemoryPlatform& p) { p.board_holds_out = true; };
  const Set rename_fails = [](MemoryPlatform& p) { p.commit_fails = true; };
  const Set out_gone = [](MemoryPlatform& p) {
    p.at_commit = [](MemoryPlatform& q) { q.files.erase("OUT.BBS"); };
  };
  const char* const kNew = "";  // the new list
  struct Case {
    const char* what;
    bool existed;
    std::vector<Set> set;
    const char* out;  // OUT afterwards; null: none
  } cases[] = {
      {"unnamed", true, {}, kNew},
      {"unnamed new OUT", false, {}, kNew},
      {"named", true, {named}, kNew},
      {"named new OUT", false, {named}, kNew},
      {"named, rename fails", true, {named, rename_fails}, "last good"},
      {"named new OUT, rename fails", false, {named, rename_fails}, nullptr},
      {"a name appeared", false, {appears}, "hers"},
      {"a name appeared, named", false, {named, appears}, "hers"},
      {"no exclusive rename", false, {named, no_exclusive}, kNew},
      {"no exclusive rename, a name appeared",
       false,
       {named, no_exclusive, appears},
       "hers"},
      {"no exclusive rename, rename fails",
       false,
       {named, no_exclusive, rename_fails},
       nullptr},
      {"rights not kept: copied", true, {no_rights}, kNew},
      {"rights not kept, named: copied", true, {named, no_rights}, kNew},
      {"board holds OUT: copied", true, {named, held}, kNew},
      {"copy, disk full", true, {no_rights, disk_full}, "last good"},
      {"OUT gone meanwhile", true, {out_gone}, nullptr},
  };
  ASSERT_EQ(run_on(kSmallList), 0);
  const std::string expected = output();
  ASSERT_GT(expected.size(), 20u);
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    fresh.directories["Files"] = &area;
    for (const Set set : c.set) set(fresh);
    fresh.files["LIST.BBS"] = kSmallList;
    if (c.existed) fresh.files["OUT.BBS"] = "last good";
    const bool made = c.out == kNew;
    EXPECT_EQ(run_args(fresh, {"as", "LIST.BBS", "Files", "OUT.BBS"}),
              made ? 0 : 1)
        << c.what;
    const std::string warning =
        "as: warning: 'files/lost.arj' not found, skipped.\n";
    EXPECT_EQ(fresh.errors,
              made ? warning : warning + "as: couldn't write 'OUT.BBS'")
        << c.what;
    EXPECT_EQ(fresh.files.count("OUT.BBS"), c.out != nullptr ? 1u : 0u)
        << c.what;
    if (c.out != nullptr) {
      EXPECT_EQ(fresh.files["OUT.BBS"], made ? expected : c.out) << c.what;
    }
    for (const auto& file : fresh.files) {
      EXPECT_TRUE(file.first == "LIST.BBS" || file.first == "OUT.BBS")
          << c.what << ": " << file.first;
    }
  }
}

// A list or a DIR that cannot be opened ends the run before anything of
// OUT changes, even where OUT would be written in place.
TEST_F(DriverTest, OutputIsUntouchedUntilEveryInputIsOpen) {
  struct Case {
    const char* what;
    const char* list;
    bool directory_fails;
    const char* message;
  } cases[] = {
      {"list", "MISSING.BBS", false, "as: couldn't open 'MISSING.BBS'"},
      {"directory", "LIST.BBS", true, "as: couldn't search 'Files'"},
  };
  for (const Case& c : cases) {
    for (const bool in_place : {false, true}) {
      for (const bool existed : {true, false}) {
        MemoryPlatform fresh;
        fresh.directories["Files"] = &area;
        fresh.directory_open_fails = c.directory_fails;
        fresh.write_in_place = in_place;
        fresh.files["LIST.BBS"] = kSmallList;
        if (existed) fresh.files["OUT.BBS"] = "last good";
        EXPECT_EQ(run_args(fresh, {"as", c.list, "Files", "OUT.BBS"}), 1)
            << c.what;
        EXPECT_EQ(fresh.errors, c.message) << c.what;
        EXPECT_EQ(fresh.files.count("OUT.BBS"), existed ? 1u : 0u)
            << c.what << in_place;
        if (existed) {
          EXPECT_EQ(fresh.files["OUT.BBS"], "last good") << c.what;
        }
      }
    }
  }
}

// The output names the list by another name: the same file by its
// numbers, or the same name in the list's folder in any case where the
// folder folds case, is refused before anything is written.
TEST_F(DriverTest, OutputThatMayBeTheListIsRefused) {
  struct Case {
    const char* out;
    bool folds_case;
    bool numbered_apart;
    bool refused;
  } cases[] = {
      {"area/FILES.BBS", false, false, true},
      {"area/files.bbs", true, false, true},  // exFAT, Samba: same numbers
      {"area/files.bbs", true, true, true},   // exfat-fuse: numbers differ
      {"area/Files.Bbs", true, true, true},
      {"area/link.bbs", false, false, true},  // a hard link
      {"area/FILES.STM", true, true, false},
      {"other/FILES.BBS", true, true, false},  // another folder
  };
  for (const Case& c : cases) {
    MemoryPlatform fresh;
    fresh.directories["Files"] = &area;
    fresh.folds_case = c.folds_case;
    fresh.aliases_numbered_apart = c.numbered_apart;
    fresh.files["area/FILES.BBS"] = "GOOD.ZIP x\r\n";
    fresh.files["area/FILES.STM"] = "old";
    fresh.files["other/FILES.BBS"] = "other";
    fresh.aliases["area/link.bbs"] = "area/FILES.BBS";
    EXPECT_EQ(run_args(fresh, {"as", "area/FILES.BBS", "Files", c.out}),
              c.refused ? 1 : 0)
        << c.out;
    EXPECT_EQ(fresh.files["area/FILES.BBS"], "GOOD.ZIP x\r\n") << c.out;
    EXPECT_EQ(fresh.errors,
              c.refused ? "as: couldn't create '"s + c.out + "'" : "");
  }
}

// A DIR that cannot be opened ends the run before OUT is touched, even
// where OUT is written in place.
TEST_F(DriverTest, DirectoryThatCannotBeOpenedLeavesOutInPlaceAsItWas) {
  platform.write_in_place = true;
  platform.directory_open_fails = true;
  platform.files["OUT.BBS"] = "last good";
  EXPECT_EQ(run_on("GOOD.ZIP x\r\n"), 1);
  EXPECT_EQ(platform.errors, "c:\\bbs\\areastamp.exe: couldn't search 'Files'");
  EXPECT_EQ(output(), "last good");
}

// Unicode's simple folding, as a folder that folds case compares names.
TEST(CaseFold, NamesThatAreOneUnderSimpleFolding) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"FILES.BBS", "files.bbs", true},
      {"\xC3\x89T\xC3\x89.BBS", "\xC3\xA9t\xC3\xA9.bbs", true},  // ÉTÉ, été
      {"\xC3\x89", "e", false},                                  // É, e
      {"\xC5\x81\xC3\x93\x44\xC5\xB9", "\xC5\x82\xC3\xB3\x64\xC5\xBA",
       true},                              // ŁÓDŹ
      {"\xC4\x80", "\xC4\x81", true},      // Ā ā
      {"\xC4\x81", "\xC4\x82", false},     // ā Ă
      {"\xC5\xB8", "\xC3\xBF", true},      // Ÿ ÿ
      {"\xC5\xBF", "S", true},             // ſ S
      {"\xC4\xB0", "i", false},            // İ: no
      {"\xC3\x9F", "ss", false},           // ß: full
      {"\xE1\xBA\x9E", "\xC3\x9F", true},  // ẞ ß
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true},  // ΣΑΣ
      {"\xCE\x8A", "\xCE\xAF", true},                                  // Ί ί
      {"\xD0\x81\xD0\x96", "\xD1\x91\xD0\xB6", true},                  // ЁЖ
      {"\xD3\x80", "\xD3\x8F", true},                                  // Ӏ ӏ
      {"\xE2\x84\xAA", "k", true},                                     // Kelvin
      {"\xC2\xB5", "\xCE\xBC", true},                                  // µ μ
      {"\xEF\xBC\xA1", "\xEF\xBD\x81", true},  // full-width A a
      {"\xC3", "\xC3", true},                  // no UTF-8: as bytes
      {"\xC3", "\xE3", false},
      {"\xC1\x81", "A", false},  // an overlong A is no A
      {"FILES.BBS", "FILES.BB", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_folded(c.a, c.b), c.same) << c.a << " " << c.b;
}

// In a folder that folds case, names one under the folding are refused;
// where OUT may be cut, so are names that differ only in non-ASCII
// letters, which the folder may fold beyond the table.
TEST(MayBeTheList, NamesInAFolderThatFoldsCase) {
  struct Case {
    const char* list;
    const char* out;
    bool folds_case;
    bool may_be_cut;
    bool refused;
  } cases[] = {
      {"\xC3\x89T\xC3\x89.BBS", "\xC3\xA9t\xC3\xA9.bbs", true, false, true},
      {"\xC3\x89T\xC3\x89.BBS", "\xC3\xA9t\xC3\xA9.bbs", false, true, false},
      {"\xC3\x89T\xC3\x89.BBS", "ETE.BBS", true, true, false},
      {"\xC7\x84.BBS", "\xC7\x86.bbs", true, false, false},  // Ǆ ǆ: not known
      {"\xC7\x84.BBS", "\xC7\x86.bbs", true, true, true},
      {"\xC7\x84.BBS", "\xC7\x86.stm", true, true, false},
      {"FILES.BBS", "Files.Bbs", true, false, true},
      {"FILES.BBS", "files.bbs", false, false, false},
  };
  for (const Case& c : cases) {
    OutputFacts facts;
    facts.exists = facts.same_folder = true;
    facts.folds_case = c.folds_case;
    facts.may_be_cut = c.may_be_cut;
    facts.list_name = c.list;
    facts.out_name = c.out;
    EXPECT_EQ(may_be_the_list(facts), c.refused) << c.list << " " << c.out;
  }
}

// Out of memory ends the run with a message and status 1, wherever the
// query ran: never with a signal. The platform, which ends a run out of
// memory itself, was handed the same message before anything else was
// allocated for the run, and one that names no freed memory at its end.
TEST_F(DriverTest, OutOfMemoryInAQueryEndsTheRun) {
  HungryDirectory hungry;
  platform.directories["Files"] = &hungry;
  std::string list;
  for (int i = 0; i < 2000; ++i) list += "A.ZIP x\r\n";
  list += "HUGE.ZIP x\r\nB.ZIP y\r\n";
  const std::string message = "c:\\bbs\\areastamp.exe: out of memory";
  const std::vector<std::string> handed = {"areastamp: out of memory", message,
                                           "areastamp: out of memory"};
  for (unsigned cpus : {1u, 4u}) {
    platform.cpus = cpus;
    platform.errors.clear();
    platform.out_of_memory_messages.clear();
    EXPECT_EQ(run_on(list), 1) << cpus;
    EXPECT_EQ(platform.errors, message);
    EXPECT_EQ(platform.out_of_memory_messages, handed);
  }
  platform.out_of_memory_messages.clear();
  EXPECT_EQ(run_with({"C:\\BBS\\AREASTAMP.EXE"}), 1);
  EXPECT_EQ(platform.out_of_memory_messages, handed);
}

// A directory that cannot be opened, listed or queried ends the run with
// one message naming DIR as typed, wherever the query ran: nothing after
// the failed entry is written, and no entry is warned about as missing.
TEST_F(DriverTest, FailuresOfTheDirectoryEndTheRun) {
  std::string list;
  for (int i = 0; i < 3000; ++i) list += "GOOD.ZIP x\r\n";
  list += "Other.Txt needs the listing\r\nLAST.ZIP y\r\n";
  const std::string message = "c:\\bbs\\areastamp.exe: couldn't search 'Files'";
  struct Case {
    const char* what;
    bool open_fails;
    MemoryDirectory::Listing listing;
    const char* failing;  // a name whose status query fails
  } cases[] = {
      {"open", true, MemoryDirectory::Listing::names, nullptr},
      {"listing", false, MemoryDirectory::Listing::failed, nullptr},
      {"query", false, MemoryDirectory::Listing::names, "other.txt"},
  };
  for (const Case& c : cases) {
    for (unsigned cpus : {1u, 4u}) {
      MemoryDirectory dir;
      dir.add("GOOD.ZIP", {4321, 762868800});
      dir.add("other.txt", {12, 0});
      dir.listing = c.listing;
      if (c.failing != nullptr) dir.answers[c.failing] = Found::failed;
      platform.directories["Files"] = &dir;
      platform.directory_open_fails = c.open_fails;
      platform.cpus = cpus;
      platform.errors.clear();
      EXPECT_EQ(run_on(list), 1) << c.what << cpus;
      EXPECT_EQ(platform.errors, message) << c.what << cpus;
      EXPECT_EQ(output().find("Other.Txt"), std::string::npos)
          << c.what << cpus;
    }
  }
}

// Names typed on the command line reach the terminal in every message:
// their control bytes are shown as "?", as those of the list are.
TEST_F(DriverTest, ControlBytesInMessagesAreShown) {
  EXPECT_EQ(run_with({"A\x1b]0;S\x07", "x"}), 1);
  EXPECT_EQ(run_with({"AS", "L\x1b[2J\x7f", "Files", "OUT"}), 1);
  platform.files["L\r\x9b"] = "";
  EXPECT_EQ(run_with({"AS", "L\r\x9b", "Files", "L\r\x9b"}), 1);
  EXPECT_EQ(platform.errors, "usage: a?]0;s? <files.bbs> <filepath> <output>"s +
                                 "as: couldn't open 'L?[2J?'" +
                                 "as: couldn't create 'L?\x9b'");
}

TEST_F(DriverTest, ShortWritesLoseNothing) {
  ASSERT_EQ(run_on(kSmallList), 0);
  const std::string expected = output();
  platform.write_max = 5;
  EXPECT_EQ(run_on(kSmallList), 0);
  EXPECT_EQ(output(), expected);
}

}  // namespace
}  // namespace areastamp
