#include "case_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace areastamp {
namespace {

CaseIndex index_of(const std::vector<std::string>& names) {
  CaseIndex index;
  for (const std::string& name : names) index.add(name);
  index.seal();
  return index;
}

// What to query for a name: its spelling on disk, "lower first:" before it
// when the lower-case one may be there too, or "" for the name as it is.
std::string query_for(const CaseIndex& index, const std::string& lower) {
  const CaseIndex::Match m = index.resolve(lower);
  return (m.lower_first ? "lower first:" : "") + std::string(m.on_disk);
}

TEST(CaseIndex, ResolvesOtherSpellingsOnly) {
  const CaseIndex index =
      index_of({"FILE.ZIP", "Mixed.Txt", "README", "readme", "ReadMe", "Dup.A",
                "DUP.A", "\xC9.ZIP", "\xE9T\xE9.txt", "plain.zip", "Zz", "zZ"});
  struct Case {
    const char* asked;
    const char* found;  // "": query the name as it is (see query_for)
  } cases[] = {
      {"file.zip", "FILE.ZIP"},
      {"mixed.txt", "Mixed.Txt"},
      {"readme", "lower first:README"},  // the exact spelling wins
      {"dup.a", "DUP.A"},                // else the first byte by byte
      {"zz", "Zz"},                      //
      {"\xC9.zip", "\xC9.ZIP"},  // bytes above 0x7F are matched as they are
      {"\xE9t\xE9.txt", "\xE9T\xE9.txt"},
      {"\xC8.zip", ""},
      {"plain.zip", ""},
      {"file.zi", ""},
      {"file.zipx", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(query_for(index, c.asked), c.found) << c.asked;
}

TEST(CaseIndex, KeepsNothingForLowerCaseNames) {
  const CaseIndex index = index_of({"a.zip", "b.zip", "\xC9.zip", "1-2_3"});
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(query_for(index, "a.zip"), "");
}

// Enough names to grow the table many times, in an order that puts the
// exact spellings before and after their capital twins.
TEST(CaseIndex, ManyNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    names.push_back("F" + std::to_string(i) + ".ZIP");
    if (i % 3 == 0)
      names.insert(names.begin(), "f" + std::to_string(i) + ".zip");
  }
  const CaseIndex index = index_of(names);
  for (int i = 0; i < 5000; ++i) {
    const std::string lower = "f" + std::to_string(i) + ".zip";
    EXPECT_EQ(query_for(index, lower), (i % 3 == 0 ? "lower first:" : "") +
                                           std::string("F") +
                                           std::to_string(i) + ".ZIP");
  }
  EXPECT_EQ(query_for(index, "f5000.zip"), "");
}

}  // namespace
}  // namespace areastamp
