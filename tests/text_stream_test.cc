/*
 * Checks the reader and the writer of DOS text against sources and sinks in memory. Reading drops
 * each CR, stops at Ctrl-Z and hands out a line in pieces of at most 512 bytes, its LF counted;
 * writing puts a CR before each LF and changes nothing else. The same data goes through buffers of
 * several sizes, which must not show in the result. Failures are set by the number of the call
 * that fails, so a test knows what went through before.
 */
#include "text_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_platform.h"

namespace areastamp {
namespace {

using namespace std::string_literals;

struct Piece {
  std::string text;
  bool continues;
  bool operator==(const Piece& o) const {
    return text == o.text && continues == o.continues;
  }
};

// GoogleTest prints a mismatch through this; PrintToString() shows bytes such as NUL and Ctrl-Z as
// escapes.
std::ostream& operator<<(std::ostream& os, const Piece& p) {
  return os << '{' << ::testing::PrintToString(p.text) << ','
            << (p.continues ? "cont" : "first") << '}';
}

// Reads everything, with the source handing out chunk bytes at a time and
// the reader's own buffer of buffer bytes, so pieces cross both boundaries.
std::vector<Piece> read_all(const std::string& data,
                            std::size_t chunk = 1 << 16,
                            std::size_t buffer = kStreamBufferSize) {
  MemorySource source(data, chunk);
  TextReader reader(source, buffer);
  std::vector<Piece> pieces;
  // An error ends the loop just as the end of the text does, so the tests of errors use TextReader
  // directly.
  while (reader.next() == TextReader::Status::piece)
    pieces.push_back({std::string(reader.piece()), reader.continues_line()});
  return pieces;
}

TEST(TextReader, AppliesTheDosTextConvention) {
  // The 700 bytes split into 512 and 188, and the LF makes the second piece 189 long.
  const std::string long_line(700, 'x');
  struct Case {
    const char* what;
    // A std::string, as a NUL would cut a plain literal short; the case with one carries the s
    // suffix.
    std::string data;
    std::vector<Piece> pieces;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF ends", "A\r\nB\r\n", {{"A\n", false}, {"B\n", false}}},
      {"bare LF", "A\nB", {{"A\n", false}, {"B", false}}},
      {"every CR dropped", "A\rB\r\r\n\r", {{"AB\n", false}}},
      {"Ctrl-Z ends the text",
       "A\r\nB\x1a\r\nC\r\n",
       {{"A\n", false}, {"B", false}}},
      {"Ctrl-Z first",
       "\x1a"
       "A\n",
       {}},
      {"Ctrl-Z after a line end", "A\r\n\x1a", {{"A\n", false}}},
      {"NUL is an ordinary byte",
       "A\0B\nC\n"s,
       {{"A\0B\n"s, false}, {"C\n", false}}},
      {"high bytes kept", "\xC9\xCD\xBB\r\n", {{"\xC9\xCD\xBB\n", false}}},
      {"long line in pieces",
       long_line + "\r\nN\r\n",
       {{std::string(512, 'x'), false},
        {std::string(188, 'x') + "\n", true},
        {"N\n", false}}},
      {"512 then LF",
       std::string(512, 'y') + "\nN",
       {{std::string(512, 'y'), false}, {"\n", true}, {"N", false}}},
      {"511 and LF fit",
       std::string(511, 'y') + "\n",
       {{std::string(511, 'y') + "\n", false}}},
      {"CRs do not count",
       std::string(511, 'z') + std::string(40, '\r') + "\n",
       {{std::string(511, 'z') + "\n", false}}},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk :
         {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16})
      for (std::size_t buffer :
           {std::size_t{3}, std::size_t{513}, kStreamBufferSize})
        EXPECT_EQ(read_all(c.data, chunk, buffer), c.pieces)
            << c.what << " chunk " << chunk << " buffer " << buffer;
  }
}

TEST(TextReader, ReadErrorIsReportedAndNotTakenForTheEnd) {
  MemorySource source("A\nB\nC\n", 2);
  // Two bytes a read: the first read gives "A\n" and the second fails, so B is never seen.
  source.fail_at = 2;
  TextReader reader(source);
  ASSERT_EQ(reader.next(), TextReader::Status::piece);
  EXPECT_EQ(reader.piece(), "A\n");
  EXPECT_EQ(reader.next(), TextReader::Status::error);
}

TEST(TextReader, StopsReadingAtCtrlZ) {
  MemorySource source("A\x1a", 1);
  source.fail_at = 3;  // a read past the Ctrl-Z would fail
  TextReader reader(source);
  // "A" has no line end, so the reader must meet the Ctrl-Z, its second read, before it can hand
  // the piece out; the next call has to remember the end without a third read.
  ASSERT_EQ(reader.next(), TextReader::Status::piece);
  EXPECT_EQ(reader.piece(), "A");
  EXPECT_EQ(reader.next(), TextReader::Status::end);
}

TEST(TextWriter, WritesLfAsCrLfAndNothingElseChanges) {
  struct Case {
    std::vector<std::string> writes;
    std::string out;
  } cases[] = {
      {{"A\n", "B"}, "A\r\nB"},
      {{"\n\n"}, "\r\n\r\n"},
      {{"keep\rCR\n"}, "keep\rCR\r\n"},
      {{"x\0y\n"s, "\x1a"}, "x\0y\r\n\x1a"s},
      {{}, ""},
  };
  for (const Case& c : cases)
    for (std::size_t buffer :
         {std::size_t{2}, std::size_t{5}, kStreamBufferSize}) {
      std::string out;
      MemorySink sink(&out);
      TextWriter writer(sink, buffer);
      for (const std::string& w : c.writes) ASSERT_TRUE(writer.write(w));
      ASSERT_TRUE(writer.close());
      EXPECT_EQ(out, c.out) << "buffer " << buffer;
      EXPECT_TRUE(sink.closed);
    }
}

TEST(TextWriter, ShortWritesAreCompleted) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (char c : text) c == '\n' ? expected += "\r\n" : expected += c;

  std::string out;
  MemorySink sink(&out);
  // The text comes to 20890 bytes with its CRs. At 7 a call a full buffer of 4096 takes 586 calls,
  // and a writer that let go of the rest after a short write would lose bytes.
  sink.max_write = 7;
  TextWriter writer(sink, 4096);
  ASSERT_TRUE(writer.write(text));
  ASSERT_TRUE(writer.close());
  EXPECT_EQ(out, expected);
}

// Takes no byte and reports no failure (a broken driver, say); after a
// hundred calls it fails, so that a writer that asks again still ends.
class TakesNothing : public ByteSink {
 public:
  IoResult write(const char* /*buffer*/, std::size_t /*size*/) override {
    return ++writes > 100 ? kIoFailed : IoResult{};
  }
  bool close() override { return true; }
  int writes = 0;
};

TEST(TextWriter, FailedWriteOrCloseIsReported) {
  // Each write becomes 5 bytes, "abc\r\n", so ten of them fill the 4-byte buffer often enough to
  // reach the fourth call. With fail_at 3, two calls have put 8 bytes into out.
  for (int fail_at = 1; fail_at <= 4; ++fail_at) {
    std::string out;
    MemorySink sink(&out);
    sink.fail_at = fail_at;
    TextWriter writer(sink, 4);
    bool ok = true;
    for (int i = 0; i < 10 && ok; ++i) ok = writer.write("abc\n");
    EXPECT_FALSE(writer.close()) << fail_at;
    EXPECT_EQ(out.size(), 4u * (fail_at - 1)) << "nothing after the failure";
    EXPECT_TRUE(sink.closed);
  }
  std::string out;
  MemorySink sink(&out);
  sink.fail_close = true;
  TextWriter writer(sink);
  EXPECT_TRUE(writer.write("abc\n"));
  EXPECT_FALSE(writer.close());

  TakesNothing nothing;
  TextWriter stuck(nothing, 4);
  // These make 15 bytes for a buffer of 4, so the sink is asked before close(). Its single call
  // shows that later writes and close() remember the first failure.
  for (int i = 0; i < 3; ++i) stuck.write("abc\n");
  EXPECT_FALSE(stuck.close());
  EXPECT_EQ(nothing.writes, 1) << "a write of 0 bytes is asked again";
}

}  // namespace
}  // namespace areastamp
