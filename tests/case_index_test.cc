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

// Names made to collide for the hash under one key (here zero, what an
// index without a key would use) all land in one chain of the table there,
// and in short ones under any other key.
TEST(CaseIndex, NamesChosenToCollideStayCheap) {
  // 1,000 names with a capital grow the table to 2,048 slots: names whose
  // hash under the key has 11 low bits of zero share one home slot.
  const CaseIndex zero_key;
  std::vector<std::string> names;
  for (std::uint32_t i = 0; names.size() < 1000; ++i) {
    std::string name = "U" + std::to_string(i) + ".ZIP";
    if ((zero_key.hash(name) & 0x7ff) == 0) names.push_back(std::move(name));
  }
  for (const HashKey key : {HashKey{}, HashKey{1, 2}, HashKey{~0ull, 7}}) {
    CaseIndex index(key);
    for (const std::string& name : names) index.add(name);
    index.seal();
    if (key.k0 == 0 && key.k1 == 0) {
      EXPECT_GT(index.longest_probe(), 900u);
    } else {
      // Linear probing at most half full: a few dozen at the very worst.
      EXPECT_LT(index.longest_probe(), 40u) << key.k0;
    }
    for (const std::string& name : names) {
      std::string lower = name;
      lower[0] = 'u';
      lower.replace(lower.size() - 3, 3, "zip");
      EXPECT_EQ(query_for(index, lower), name);
    }
  }
}

}  // namespace
}  // namespace areastamp
