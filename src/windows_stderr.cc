// Standard error and the end of a run for want of memory on Windows: a
// console is written text whatever its code page, a file or a pipe UTF-8
// with its lines ended by CR LF, as the batch file's own lines in a log.
#include <windows.h>

#include <mutex>
#include <string>

#include "standard_error.h"
#include "windows_files.h"
#include "windows_handles.h"
#include "windows_text.h"

namespace areastamp {

namespace {

// Standard error is written under this lock, so that the message for want
// of memory, which any thread may write, never lands inside a warning. No
// one allocates while holding it.
std::mutex stderr_lock;
// The message for want of memory as handed over, and its text as a console
// and as a file would be written it, once made (empty until then); under
// stderr_lock.
std::string_view out_of_memory_message;
std::wstring out_of_memory_text;
std::string out_of_memory_bytes;

// Reused by write_standard_error(), which only the driver's thread calls.
std::wstring message_wide;
std::string message_bytes;

// Write to stream with nothing allocated; false when not all could be
// written.
bool write_all(HANDLE stream, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    if (!WriteFile(stream, bytes.data(), transfer_size(bytes.size()), &done,
                   nullptr) ||
        done == 0)
      return false;
    bytes.remove_prefix(done);
  }
  return true;
}

// In pieces that old consoles take.
bool write_console(HANDLE console, std::wstring_view text) {
  constexpr std::size_t kPiece = 8192;
  while (!text.empty()) {
    std::size_t size = text.size() < kPiece ? text.size() : kPiece;
    // No piece ends inside a surrogate pair.
    if (size < text.size() && text[size - 1] >= 0xD800 &&
        text[size - 1] < 0xDC00)
      --size;
    DWORD done = 0;
    if (!WriteConsoleW(console, text.data(), static_cast<DWORD>(size), &done,
                       nullptr) ||
        done == 0)
      return false;
    text.remove_prefix(done);
  }
  return true;
}

bool is_console(HANDLE stream) {
  DWORD mode = 0;
  return GetConsoleMode(stream, &mode) != 0;
}

bool is_open(HANDLE stream) {
  return stream != nullptr && stream != INVALID_HANDLE_VALUE;
}

// message_wide to stream; false when stream is none or not all of it could
// be written.
bool write_text(HANDLE stream) {
  if (!is_open(stream)) return false;
  if (is_console(stream)) {
    const std::lock_guard<std::mutex> held(stderr_lock);
    return write_console(stream, message_wide);
  }
  stream_bytes_into(message_wide, &message_bytes);
  const std::lock_guard<std::mutex> held(stderr_lock);
  return write_all(stream, message_bytes);
}

}  // namespace

// A message that standard error does not take (none was handed over, its
// pipe is closed) goes to the debugger's output instead, where DebugView
// or a debugger shows it; the run goes on. Only the writing is done under
// the lock.
void write_standard_error(std::string_view message) {
  message_text(message, &message_wide);
  if (!write_text(GetStdHandle(STD_ERROR_HANDLE)))
    OutputDebugStringW(message_wide.c_str());
}

void set_out_of_memory_message(std::string_view message) {
  {
    const std::lock_guard<std::mutex> lock(stderr_lock);
    out_of_memory_message = message;
    out_of_memory_text.clear();
  }
  // Made while there is memory; should that run out now, the message is
  // written as it was handed over.
  std::wstring text;
  std::string bytes;
  message_text(message, &text);
  stream_bytes_into(text, &bytes);
  const std::lock_guard<std::mutex> lock(stderr_lock);
  out_of_memory_text.swap(text);
  out_of_memory_bytes.swap(bytes);
}

// Closing the process's handles deletes a new file marked to go; ExitProcess
// ends every thread, the driver's writes with them.
void end_out_of_memory() noexcept {
  stderr_lock.lock();
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (is_open(error)) {
    if (out_of_memory_text.empty())
      write_all(error, out_of_memory_message);  // its bytes as they are
    else if (is_console(error))
      write_console(error, out_of_memory_text);
    else
      write_all(error, out_of_memory_bytes);
  }
  remove_unmarked_new_file();
  ExitProcess(1);
}

}  // namespace areastamp
