#include "case_index.h"

#include <gtest/gtest.h>

namespace areastamp {
namespace {

TEST(CaseIndex, ResolvesWhateverTheCase) {
  CaseIndex index;
  for (const char* name :
       {"FILE.ZIP", "Mixed.Txt", "readme", "README", "ReadMe", "Dup.A", "DUP.A",
        "\xC9.ZIP", "\xE9t\xE9.txt"})
    index.add(name);
  index.seal();
  struct Case {
    const char* asked;
    const char* found;  // null: no match
  } cases[] = {
      {"file.zip", "FILE.ZIP"},
      {"FILE.ZIP", "FILE.ZIP"},
      {"mixed.txt", "Mixed.Txt"},
      {"readme", "readme"},      // the exact spelling wins
      {"dup.a", "DUP.A"},        // else the first byte by byte
      {"\xC9.zip", "\xC9.ZIP"},  // bytes above 0x7F are matched as they are
      {"\xC9.zip", "\xC9.ZIP"},
      {"\xE9T\xE9.TXT", "\xE9t\xE9.txt"},
      {"\xC8.zip", nullptr},
      {"file.zi", nullptr},
      {"file.zipx", nullptr},
  };
  for (const Case& c : cases) {
    const std::string* found = index.resolve(c.asked);
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.asked;
    } else {
      ASSERT_NE(found, nullptr) << c.asked;
      EXPECT_EQ(*found, c.found);
    }
  }
}

}  // namespace
}  // namespace areastamp
