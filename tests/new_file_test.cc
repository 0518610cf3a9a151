/*
 * Checks the names made for new output files, the swapping of letter case, and the probe that uses
 * both to tell whether two folders are the same and whether case matters there. A set of names
 * stands in for the folder.
 */
#include "new_file.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace areastamp {
namespace {

TEST(NewFileNames, EachCallGivesAnotherNameOfTheOneShape) {
  NewFileNames names(0);  // even the seed a failed entropy source leaves
  std::set<std::string> seen;
  // One more than the name size, for the terminating NUL.
  char name[kNewNameSize + 1];
  for (int i = 0; i < 1000; ++i) {
    names.next(name);
    const std::string s(name);
    ASSERT_EQ(s.size(), kNewNameSize);
    ASSERT_EQ(s.rfind(kNewFilePrefix, 0), 0u);
    // sizeof counts the prefix's NUL, so one is taken off to start at the first generated
    // character.
    for (char c : s.substr(sizeof kNewFilePrefix - 1))
      ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// The characters @ [ ` { border on the letter ranges and catch a limit that is off by one.
TEST(NewFileNames, SwappedCaseChangesOnlyAToZ) {
  EXPECT_EQ(swapped_case(std::string("Files.BBS-\xc9t\xe9@[`{")),
            "fILES.bbs-\xc9T\xe9@[`{");
  // Wide units of 0x80 and above stay, even those whose low byte is a letter.
  EXPECT_EQ(swapped_case(std::wstring(L"a\u0141Z\u00e9")), L"A\u0141z\u00e9");
}

// What the list's folder shows, and what the probe makes of it.
TEST(NewFileNames, ProbeOfTheFolders) {
  struct Row {
    const char* what;
    std::set<std::string> shown;  // names the list's folder holds
    bool new_file;
    bool same_by_identity;
    bool same_folder, folds_case;
  };
  const std::string made = ".areastamp-abc123";
  const Row rows[] = {
      {"new file seen: same folder", {made}, true, false, true, false},
      {"and in the other case: folds",
       {made, swapped_case(made)},
       true,
       false,
       true,
       true},
      {"new file not seen: other folder, whatever the numbers",
       {},
       true,
       true,
       false,
       false},
      {"no new file: the numbers tell",
       {"files.bbs"},
       false,
       true,
       true,
       false},
      {"no new file, the list's name in the other case",
       {"files.bbs", "FILES.BBS"},
       false,
       true,
       true,
       true},
      {"no new file, other folder", {"FILES.BBS"}, false, false, false, false},
  };
  // A null name means that no new file could be made. Only then does same_by_identity count, and
  // folds_case stays false for another folder even if it shows FILES.BBS.
  for (const Row& row : rows) {
    OutputFacts facts;
    probe_folders(
        row.new_file ? &made : nullptr, std::string("files.bbs"),
        row.same_by_identity,
        [&row](const std::string& name) { return row.shown.count(name) > 0; },
        &facts);
    EXPECT_EQ(facts.same_folder, row.same_folder) << row.what;
    EXPECT_EQ(facts.folds_case, row.folds_case) << row.what;
  }
}

}  // namespace
}  // namespace areastamp
