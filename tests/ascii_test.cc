#include "ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace areastamp {
namespace {

// Only A to Z change: not the bytes beside them, one bit from a letter as
// A is from a, nor the bytes 0x80 and above, whose letters differ from code
// page to code page.
TEST(Ascii, OnlyAToZHaveACase) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool capital = b >= 'A' && b <= 'Z';
    const bool small = b >= 'a' && b <= 'z';
    EXPECT_EQ(is_upper_ascii(c), capital) << b;
    EXPECT_EQ(lower_ascii(c), capital ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(upper_ascii(c), small ? static_cast<char>(b - 32) : c) << b;
  }
  std::string text = "GOOD.ZIP @[`{ \xC1\xDA\xE1";
  lower_ascii(text);
  EXPECT_EQ(text, "good.zip @[`{ \xC1\xDA\xE1");
}

TEST(Ascii, EqualIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"FILES.BBS", "files.bbs", true},
      {"Files.Bbs", "fILES.bBS", true},
      {"", "", true},
      {"FILES.BBS", "FILES.BB", false},
      {"A", "B", false},
      {"@", "`", false},  // one bit apart, as A and a are
      {"[", "{", false},
      {"\xC1", "\xE1", false},  // the same in a byte above 0x7F
  };
  for (const Case& c : cases)
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal)
        << c.a << " " << c.b;
}

}  // namespace
}  // namespace areastamp
