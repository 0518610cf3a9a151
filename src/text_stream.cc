/*
 * Reads text in pieces and writes it with CR LF line ends, each through one buffer.
 * TextReader::next() hands out views into its buffer and calls fill() when it needs more, which
 * has clean() strip the new bytes in place. TextWriter gathers lines until flush() empties them
 * into the sink. In both, failed_ stays set once a read or write fails, and the result of close()
 * covers all earlier writes.
 */
#include "text_stream.h"

#include <cstring>

namespace areastamp {

namespace {
constexpr char kCtrlZ = '\x1a';
}

TextReader::TextReader(ByteSource& source, std::size_t buffer_size)
    : source_(source),
      // Room for a whole piece after the tail of the last read.
      size_(buffer_size < 2 * kPieceSize ? 2 * kPieceSize : buffer_size),
      buffer_(new char[size_]) {}

// Applies the text convention to newly read bytes in place: the text ends
// at a Ctrl-Z, and CRs are dropped. Returns the length that is left.
std::size_t TextReader::clean(char* text, std::size_t size) {
  if (const void* z = std::memchr(text, kCtrlZ, size)) {
    size = static_cast<std::size_t>(static_cast<const char*>(z) - text);
    // Stops fill() from reading again, so nothing after the Ctrl-Z is seen.
    at_end_ = true;
  }
  char* cr = static_cast<char*>(std::memchr(text, '\r', size));
  if (cr == nullptr) return size;
  // Closes the gaps in one pass: "a\r\nb\r\n" becomes "a\nb\n", 6 bytes to 4. The ranges can
  // overlap, hence memmove.
  char* out = cr;
  const char* in = cr + 1;
  const char* const end = text + size;
  while (in < end) {
    const void* next =
        std::memchr(in, '\r', static_cast<std::size_t>(end - in));
    const char* stop = next ? static_cast<const char*>(next) : end;
    std::memmove(out, in, static_cast<std::size_t>(stop - in));
    out += stop - in;
    in = stop + 1;
  }
  return static_cast<std::size_t>(out - text);
}

// Keeps the unread tail, which is shorter than a piece, and reads more text
// after it. False at the end of the input or on an error.
bool TextReader::fill() {
  // Overwrites the text that earlier pieces point to, so a piece holds only until the following
  // next().
  std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (!at_end_) {
    const IoResult r = source_.read(buffer_.get() + end_, size_ - end_);
    if (r.failed) {
      failed_ = true;
      return false;
    }
    if (r.bytes == 0) {
      at_end_ = true;
    } else {
      const std::size_t kept = clean(buffer_.get() + end_, r.bytes);
      end_ += kept;
      // A read of nothing but CRs leaves no text yet is not the end, so the loop reads on.
      if (kept > 0) return true;
    }
  }
  return false;
}

TextReader::Status TextReader::next() {
  continues_ = open_line_;
  std::size_t length = 0;
  for (;;) {
    const char* from = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const std::size_t window = available < kPieceSize ? available : kPieceSize;
    if (const void* lf = std::memchr(from, '\n', window)) {
      length =
          static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
      break;
    }
    // A line longer than kPieceSize goes out in parts; continues_ marks the later ones.
    if (window == kPieceSize || at_end_) {
      length = window;
      break;
    }
    if (!fill()) {
      if (failed_) return Status::error;
      // Counted anew, as fill() has moved the tail to the front.
      length = end_ - begin_;
      break;
    }
  }
  if (length == 0) return Status::end;
  piece_ = std::string_view(buffer_.get() + begin_, length);
  begin_ += length;
  open_line_ = piece_.back() != '\n';
  return Status::piece;
}

TextWriter::TextWriter(ByteSink& sink, std::size_t buffer_size)
    : sink_(sink),
      size_(buffer_size < 2 ? 2 : buffer_size),
      buffer_(new char[size_]) {}

bool TextWriter::flush() {
  const char* p = buffer_.get();
  std::size_t left = used_;
  while (left > 0 && !failed_) {
    const IoResult r = sink_.write(p, left);
    // A sink that takes nothing counts as failed, or this loop would never end.
    if (r.failed || r.bytes == 0) {
      failed_ = true;
    } else {
      p += r.bytes;
      left -= r.bytes;
    }
  }
  used_ = 0;
  return !failed_;
}

void TextWriter::put(const char* data, std::size_t size) {
  while (size > 0 && !failed_) {
    if (used_ == size_ && !flush()) return;
    std::size_t n = size_ - used_;
    if (n > size) n = size;
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
  }
}

bool TextWriter::write(std::string_view text) {
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    const std::size_t line =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) -
                                      text.data()) +
                 1
           : text.size();
    // Each call gets at most one LF, at its end; text without one stays an open line that the next
    // write continues.
    if (!write_line(text.substr(0, line))) return false;
    text.remove_prefix(line);
  }
  return !failed_;
}

bool TextWriter::write_line(std::string_view text) {
  if (failed_ || text.empty()) return !failed_;
  const bool ends_line = text.back() == '\n';
  const std::size_t before = text.size() - (ends_line ? 1 : 0);
  // With 8 bytes and 3 used, "abc\n" needs 5 and just fits; with 4 used, put() sends the CR with
  // the full buffer and keeps the LF for the next.
  if (size_ - used_ >= before + 2) {
    // The common case: the line and its CR LF fit in the buffer.
    char* out = buffer_.get() + used_;
    std::memcpy(out, text.data(), before);
    used_ += before;
    if (ends_line) {
      out[before] = '\r';
      out[before + 1] = '\n';
      used_ += 2;
    }
  } else {
    put(text.data(), before);
    if (ends_line) put("\r\n", 2);
  }
  return !failed_;
}

bool TextWriter::close() {
  if (closed_) return !failed_;
  closed_ = true;
  flush();
  // Closed even after a failed flush; closed_ keeps a second call from closing it again.
  if (!sink_.close()) failed_ = true;
  return !failed_;
}

}  // namespace areastamp
