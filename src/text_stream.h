// MS-DOS text streams over raw byte streams.
//
// Reading drops every CR, ends the text at the first Ctrl-Z and hands out
// pieces of at most 512 characters; writing turns each LF into CR LF.
// The byte streams below are what a platform gives for a file, and what
// tests give to make reads fail and writes fail or come up short.
#ifndef AREASTAMP_TEXT_STREAM_H
#define AREASTAMP_TEXT_STREAM_H

#include <cstddef>
#include <memory>
#include <string_view>

namespace areastamp {

// What one read or write did. A source or a sink retries what a signal
// interrupted and waits for a slow pipe itself, so a failure is final.
struct IoResult {
  std::size_t bytes = 0;
  bool failed = false;
};
inline constexpr IoResult kIoFailed{0, true};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read, 0 at the end.
  virtual IoResult read(char* buffer, std::size_t size) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Bytes written, possibly fewer than size; 0 counts as a failure.
  virtual IoResult write(const char* buffer, std::size_t size) = 0;
  // False when the close reports an error. Called at most once.
  virtual bool close() = 0;
};

inline constexpr std::size_t kPieceSize = 512;
inline constexpr std::size_t kStreamBufferSize = std::size_t{256} << 10;

class TextReader {
 public:
  explicit TextReader(ByteSource& source,
                      std::size_t buffer_size = kStreamBufferSize);

  enum class Status { piece, end, error };

  // Reads the next piece: up to and including an LF, or 512 characters,
  // or what is left before the end of the text.
  Status next();

  // Valid until the next call of next().
  std::string_view piece() const { return piece_; }
  // The piece carries on a line whose earlier piece had no LF.
  bool continues_line() const { return continues_; }

 private:
  bool fill();
  std::size_t clean(char* text, std::size_t size);

  ByteSource& source_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;  // text with the CRs already dropped
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  bool failed_ = false;
  bool open_line_ = false;  // the last piece stopped inside a line
  bool continues_ = false;
  std::string_view piece_;
};

class TextWriter {
 public:
  explicit TextWriter(ByteSink& sink,
                      std::size_t buffer_size = kStreamBufferSize);

  // False once any write has failed; nothing more is written then.
  bool write(std::string_view text);
  // The same for text that holds an LF only as its last byte, as the
  // reader's pieces do: it need not be searched.
  bool write_line(std::string_view text);
  // Flushes and closes the sink; false if that or any earlier write failed.
  bool close();

 private:
  bool flush();
  void put(const char* data, std::size_t size);

  ByteSink& sink_;
  std::size_t size_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace areastamp

#endif
