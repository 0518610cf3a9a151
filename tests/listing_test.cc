/*
 * Tables of literal lines and expected results pin down how one line of a listing is classified,
 * split, looked up and rewritten with a size and date. The first tests call the text functions on
 * their own. The AnnotatorTest fixture then chains lookup_name, look_up and Annotator::annotate
 * over a MemoryDirectory, the lookup being finished before the line is rewritten. Dates go through
 * UtcTime, so the expected texts are UTC dates.
 */
#include "listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "local_time.h"
#include "memory_platform.h"

namespace areastamp {
namespace {

using namespace std::string_literals;

// Bytes from 0x80 up are negative where char is signed, so the case that starts with \xC9 catches
// a classifier that compares plain chars with a blank. A line of dashes counts as an entry too,
// since only its first character is judged.
TEST(Classify, FirstCharacterDecides) {
  struct Case {
    // A std::string keeps its length: without the s suffix the NUL case would shrink to an empty
    // line, which passes through as well and would prove nothing.
    std::string line;
    LineKind kind;
  } cases[] = {
      {"FILE.ZIP  desc\n", LineKind::entry},
      {" indented continuation\n", LineKind::pass_through},
      {"\tindented with a tab\n", LineKind::pass_through},
      {"\n", LineKind::pass_through},
      {"", LineKind::pass_through},
      {"\v\f\r", LineKind::pass_through},
      {"\fPAGE 2\n", LineKind::pass_through},  // a form feed between pages
      {"+continuation\n", LineKind::pass_through},
      {"*comment\n", LineKind::pass_through},
      {";comment\n", LineKind::pass_through},
      {".dot\n", LineKind::pass_through},
      {"?question\n", LineKind::pass_through},
      {"\0NUL first\n"s, LineKind::pass_through},
      {"-----------\n", LineKind::entry},
      {"\xC9\xCD\xCD\xBB box\n", LineKind::entry},
      {"#hash\n", LineKind::entry},
  };
  for (const Case& c : cases)
    EXPECT_EQ(classify(c.line), c.kind) << '"' << c.line << '"';
}

// A NUL is not white space, so "NUL\0INSIDE x" gives a token of ten characters. The end of the
// line ends a token too, with or without a newline.
TEST(FirstToken, EndsAtAnyWhiteSpaceAndHasNoLengthLimit) {
  struct Case {
    std::string line, token;
  } cases[] = {
      {"FILE.ZIP desc\n", "FILE.ZIP"},
      {"FILE.ZIP\tdesc\n", "FILE.ZIP"},
      {"FILE.ZIP\n", "FILE.ZIP"},
      {"FILE.ZIP", "FILE.ZIP"},
      {"A-VERY-LONG-NAME.TAR.GZ x\n", "A-VERY-LONG-NAME.TAR.GZ"},
      {"NUL\0INSIDE x\n"s, "NUL\0INSIDE"s},
      {"\xB0\xB1.ZIP x\n", "\xB0\xB1.ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_token(c.line), c.token);
}

// One blank anywhere in the line changes the rule: the name then runs to that blank, tabs
// included, where otherwise it stops at the first white space. Either way the newline stays in the
// description, so the rewritten line still ends.
TEST(SplitEntry, AtFirstBlankThenSkipsWhiteSpace) {
  struct Case {
    std::string line, name, description;
  } cases[] = {
      {"FILE.ZIP   A fine file\n", "FILE.ZIP", "A fine file\n"},
      {"FILE.ZIP A\n", "FILE.ZIP", "A\n"},
      {"FILE.ZIP \t \v text\n", "FILE.ZIP", "text\n"},
      // A tab is no blank: the name runs on to the first blank.
      {"FILE.ZIP\tdesc with blank\n", "FILE.ZIP\tdesc", "with blank\n"},
      // Nothing but white space after the name: the line end stays.
      {"FILE.ZIP    \n", "FILE.ZIP", "\n"},
      {"FILE.ZIP ", "FILE.ZIP", ""},
      // No blank at all: the name is the first token.
      {"FILE.ZIP\n", "FILE.ZIP", "\n"},
      {"FILE.ZIP\tdesc\n", "FILE.ZIP", "desc\n"},
      {"FILE.ZIP", "FILE.ZIP", ""},
      {"FILE.ZIP\t\t\n", "FILE.ZIP", "\n"},
      {"F desc \xCD\xCD\n", "F", "desc \xCD\xCD\n"},
      {"F\0G x\0y\n"s, "F\0G"s, "x\0y\n"s},
  };
  for (const Case& c : cases) {
    const EntrySplit split = split_entry(c.line);
    EXPECT_EQ(split.name, c.name) << c.line;
    EXPECT_EQ(split.description, c.description) << c.line;
  }
}

// The name is padded to 12 columns, then come a blank, the size right-aligned in 8, a blank, the
// date, a blank and the description. FILE.ZIP with 12345 thus gets 4 + 1 + 3 blanks between them.
// Longer names and sizes push the rest to the right and are never cut; 3221225472 also needs more
// than a signed 32-bit integer.
TEST(AppendRecord, ColumnsAndOverflow) {
  struct Case {
    std::string name;
    std::int64_t size;
    std::string description, record;
  } cases[] = {
      {"FILE.ZIP", 12345, "desc\n", "FILE.ZIP        12345 03/05/94 desc\n"},
      {"A", 0, "x\n", "A                   0 03/05/94 x\n"},
      {"TWELVE12.ZIP", 99999999, "d\n", "TWELVE12.ZIP 99999999 03/05/94 d\n"},
      {"THIRTEEN.ZIP1", 1, "d\n", "THIRTEEN.ZIP1        1 03/05/94 d\n"},
      {"BIG.ISO", 3221225472, "d\n", "BIG.ISO      3221225472 03/05/94 d\n"},
      {"E", 5, "", "E                   5 03/05/94 "},
  };
  for (const Case& c : cases) {
    // Text already in the buffer must survive, since records are appended to it.
    std::string out = "kept:";
    append_record(out, c.name, c.size, "03/05/94", c.description);
    EXPECT_EQ(out, "kept:" + c.record);
  }
}

// The year is shown as two digits that never go negative: C++ gives -1 % 100 as -1, where the
// table expects 99 for year -1.
TEST(FormatDate, MonthDayYear) {
  const UtcTime utc;
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {762868800, "03/05/94"},    // 1994-03-05 12:00 UTC
      {0, "01/01/70"},            //
      {946684800, "01/01/00"},    // year 2000 shows 00
      {1955952000, "12/25/31"},   // 2031
      {-86400, "12/31/69"},       //
      {-2208988800, "01/01/00"},  // 1900
      // Before year 0 (tmpfs keeps such times) the two digits count on
      // down, year -1 after year 0 as 1999 after 2000.
      {-62198755200, "01/01/99"},  // year -1
      {INT64_MAX, "00/00/00"},     // no calendar has it
      {INT64_MIN, "00/00/00"},
  };
  for (const Case& c : cases) {
    CalendarDate d{};
    // Exactly the eight characters of the date, with no terminating NUL, which is why the string
    // below is built with an explicit length.
    char out[8];
    // A conversion that fails is passed on as a null pointer, and format_date must answer it with
    // 00/00/00.
    format_date(utc.date(c.seconds, &d) ? &d : nullptr, out);
    EXPECT_EQ(std::string(out, 8), c.text) << c.seconds;
  }
}

class AnnotatorTest : public ::testing::Test {
 protected:
  // Each pair is a size and a time in seconds since 1970, so file.zip shows as 1234 03/05/94. The
  // stored names mix cases so that lookups have to ignore case.
  void SetUp() override {
    dir.add("file.zip", {1234, 762868800});
    dir.add("UPPER.ARJ", {7, 0});
    dir.add("a-long-name-past-twelve.tar.gz", {99, 0});
    dir.add("subdir", {0, 946684800});
  }

  // What the driver does with one entry line.
  Annotator::Outcome annotate(Annotator& annotator, std::string_view line) {
    // This default stays as it is when the line holds no usable name, and the directory is then
    // not asked at all.
    Lookup lookup;
    bool usable = false;
    // The lowered name is written into this buffer, so it needs its full size before the call; a
    // name is no longer than its line.
    name.resize(line.size());
    const std::string_view lower = lookup_name(line, name.data(), &usable);
    // The lowered name and the spelling in the line go together, so the directory can use either.
    if (usable) lookup = look_up(dir, utc, lower, first_token(line));
    return annotator.annotate(line, lookup);
  }

  MemoryDirectory dir;
  UtcTime utc;
  std::string name;
};

// The lookup name and the printed name may differ: FILE.ZIP\vOLD is looked up as FILE.ZIP but
// printed whole, filling exactly 12 columns. In the line annotated twice, the old size loses its
// padding because white space before a description is skipped.
TEST_F(AnnotatorTest, FoundEntriesGetSizeAndDate) {
  Annotator annotator;
  struct Case {
    std::string line, text;
  } cases[] = {
      {"FILE.ZIP   Some file\n", "FILE.ZIP         1234 03/05/94 Some file\n"},
      {"file.zip x", "file.zip         1234 03/05/94 x"},
      {"upper.arj \xB0\xB1\n", "upper.arj           7 01/01/70 \xB0\xB1\n"},
      {"A-LONG-NAME-PAST-TWELVE.TAR.GZ d\n",
       "A-LONG-NAME-PAST-TWELVE.TAR.GZ       99 01/01/70 d\n"},
      {"SUBDIR a folder\n", "SUBDIR              0 01/01/00 a folder\n"},
      {"FILE.ZIP\n", "FILE.ZIP         1234 03/05/94 \n"},
      // A vertical tab ends the lookup name but not the entry name.
      {"FILE.ZIP\vOLD desc\n", "FILE.ZIP\vOLD     1234 03/05/94 desc\n"},
      // A line already annotated gains a second size and date.
      {"FILE.ZIP         1234 03/05/94 Some file\n",
       "FILE.ZIP         1234 03/05/94 1234 03/05/94 Some file\n"},
  };
  for (const Case& c : cases) {
    const Annotator::Outcome outcome = annotate(annotator, c.line);
    EXPECT_FALSE(outcome.missing) << c.line;
    EXPECT_EQ(outcome.text, c.text);
  }
}

// A name that is absent costs one query, and a repeated name is asked for again instead of being
// remembered: three lines, three queries.
TEST_F(AnnotatorTest, OneQueryPerEntryLine) {
  Annotator annotator;
  EXPECT_TRUE(annotate(annotator, "NONE.ZIP a\n").missing);
  annotate(annotator, "FILE.ZIP a\n");
  annotate(annotator, "FILE.ZIP a\n");
  EXPECT_EQ(dir.queries, 3);
}

// What each answer of the directory, and a date conversion that runs out
// of memory (one that keeps the rules of each year it met), make of the
// lookup: never an exception out of it.
TEST(LookUp, EveryAnswerIsAValue) {
  class HungryTime : public LocalTime {
   public:
    bool date(std::int64_t, CalendarDate*) const override {
      throw std::bad_alloc();
    }
  };
  MemoryDirectory dir;
  dir.add("GOOD.ZIP", {5, 0});
  dir.add("BAD.ZIP", {6, 0});
  // This answer overrides the stored file of size 6, so a size of 0 below shows that nothing of a
  // failed query leaks out.
  dir.answers["BAD.ZIP"] = Found::failed;
  const UtcTime utc;
  const HungryTime hungry;
  struct Case {
    const char* name;
    const LocalTime* time;
    Found found;
    std::int64_t size;
  } cases[] = {
      {"good.zip", &utc, Found::yes, 5},
      {"none.zip", &utc, Found::absent, 0},
      {"bad.zip", &utc, Found::failed, 0},
      {"good.zip", &hungry, Found::out_of_memory, 0},
  };
  // Only a full success carries a size and a date. With HungryTime the file of size 5 is found
  // first and the date then throws, so look_up has to drop the size again and report
  // out_of_memory.
  for (const Case& c : cases) {
    const Lookup l = look_up(dir, *c.time, c.name, c.name);
    EXPECT_EQ(l.found, c.found) << c.name;
    EXPECT_EQ(l.size, c.size) << c.name;
    EXPECT_EQ(l.dated, c.found == Found::yes) << c.name;
  }
}

}  // namespace
}  // namespace areastamp
