#include "text_stream.h"

#include <cerrno>
#include <cstring>

namespace areastamp {

namespace {
constexpr char kCtrlZ = '\x1a';
}

TextReader::TextReader(ByteSource& source, std::size_t buffer_size)
    : source_(source), buffer_(new char[buffer_size]), size_(buffer_size) {}

bool TextReader::fill() {
  for (;;) {
    const long n = source_.read(buffer_.get(), size_);
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      at_end_ = true;
      return false;
    }
    if (errno != EINTR) {
      failed_ = true;
      return false;
    }
  }
}

TextReader::Status TextReader::next() {
  continues_ = open_line_;
  length_ = 0;
  bool line_ended = false;
  while (!line_ended && length_ < kPieceSize) {
    if (begin_ == end_ && (at_end_ || !fill())) break;

    // Take at most what still fits; dropped CRs leave room for more.
    const char* from = buffer_.get() + begin_;
    std::size_t take = end_ - begin_;
    if (take > kPieceSize - length_) take = kPieceSize - length_;
    if (const void* lf = std::memchr(from, '\n', take)) {
      take = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
      line_ended = true;
    }
    if (const void* z = std::memchr(from, kCtrlZ, take)) {
      // Nothing after a Ctrl-Z belongs to the text.
      take = static_cast<std::size_t>(static_cast<const char*>(z) - from);
      line_ended = false;
      at_end_ = true;
      end_ = begin_ + take;
    }
    begin_ += take;

    while (take > 0) {
      const void* cr = std::memchr(from, '\r', take);
      const std::size_t keep =
          cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - from)
             : take;
      std::memcpy(piece_ + length_, from, keep);
      length_ += keep;
      if (!cr) break;
      from += keep + 1;
      take -= keep + 1;
    }
  }
  if (failed_) return Status::error;
  if (length_ == 0) return Status::end;
  open_line_ = piece_[length_ - 1] != '\n';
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
    const long n = sink_.write(p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      failed_ = true;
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
  while (!text.empty() && !failed_) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      put(text.data(), text.size());
      break;
    }
    put(text.data(), lf);
    put("\r\n", 2);
    text.remove_prefix(lf + 1);
  }
  return !failed_;
}

bool TextWriter::close() {
  if (closed_) return !failed_;
  closed_ = true;
  flush();
  if (!sink_.close()) failed_ = true;
  return !failed_;
}

}  // namespace areastamp
