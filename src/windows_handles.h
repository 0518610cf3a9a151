// Open handles on Windows: one owning type, what the run does to a file
// through its handle, and the run's byte streams over a handle.
#ifndef AREASTAMP_WINDOWS_HANDLES_H
#define AREASTAMP_WINDOWS_HANDLES_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "text_stream.h"

namespace areastamp {

// A handle that is closed when its owner goes; invalid when empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  // False when the system says the close failed.
  bool close() {
    const HANDLE handle = release();
    return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Large enough for any buffer of the text streams.
inline constexpr DWORD kMaxTransfer = DWORD{1} << 30;

inline DWORD transfer_size(std::size_t size) {
  return size < kMaxTransfer ? static_cast<DWORD>(size) : kMaxTransfer;
}

// Marks an open file to go when its last handle closes, or takes the mark
// back, so that however the run ends before its new file took OUT's place
// (Ctrl-C, a closed console, a killed process), nothing of it is left.
bool set_delete_on_close(HANDLE file, bool remove);

// Renames the open file to target, a long path, by its handle: over what
// is there where replace, else only where nothing is. No other file can
// take its name in between, and it stays open until it is there.
bool rename_over(HANDLE file, const std::wstring& target, bool replace);

// Cuts or grows the file to length.
bool set_length(HANDLE file, std::int64_t length);

// Streams over an open handle, which they close.
std::unique_ptr<ByteSource> make_handle_source(HANDLE handle);
std::unique_ptr<ByteSink> make_handle_sink(HANDLE handle);
// The same over a handle its owner keeps: closing the sink flushes the file
// and leaves it open (the run's new file takes OUT's place while open, or,
// with the run failed, goes when its handle is closed).
std::unique_ptr<ByteSink> make_flushed_sink(HANDLE handle);

}  // namespace areastamp

#endif
