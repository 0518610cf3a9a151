#include "windows_platform.h"

#include <process.h>
#include <windows.h>

#include <cstdint>
#include <mutex>

#include "system_thread.h"
#include "windows_directory.h"
#include "windows_files.h"
#include "windows_text.h"

namespace areastamp {

namespace {

class WindowsThread : public SystemThread {
 public:
  using SystemThread::SystemThread;
  ~WindowsThread() override {
    if (handle_ != nullptr) CloseHandle(handle_);
  }

  bool start() {
    // The C runtime's own start, so that its per-thread state is set up;
    // the size is reserved, not committed.
    const std::uintptr_t handle = _beginthreadex(
        nullptr, static_cast<unsigned>(kThreadStackSize), &WindowsThread::main,
        run_argument(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    // _beginthreadex gives the handle as an integer, 0 when it failed.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    handle_ = reinterpret_cast<HANDLE>(handle);
    return handle_ != nullptr;
  }

  void join() override { WaitForSingleObject(handle_, INFINITE); }

 private:
  static unsigned __stdcall main(void* argument) {
    run(argument);
    return 0;
  }

  HANDLE handle_ = nullptr;
};

// Standard error is written under this lock, so that the message for want
// of memory, which any thread may write, never lands inside a warning. No
// one allocates while holding it.
std::mutex stderr_lock;
// The message for want of memory as handed over, and its text as
// write_text() would write it, once made (empty until then); under
// stderr_lock.
std::string_view out_of_memory_message;
std::wstring out_of_memory_text;
std::string out_of_memory_bytes;

// Ends the run for want of memory, with nothing more allocated: the
// message, the new file gone (closing the process's handles deletes a
// marked one), status 1. On whichever thread found memory short, a pool
// thread included: handing the failure to the driver's thread would need a
// way back that neither allocates nor waits, and a thread that cannot go
// on has none. ExitProcess ends every thread, the driver's writes with
// them. The lock is kept: a second thread short of memory says nothing
// more.
[[noreturn]] void end_out_of_memory() noexcept {
  stderr_lock.lock();
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    if (out_of_memory_text.empty())
      write_all(error, out_of_memory_message);  // its bytes as they are
    else if (GetConsoleMode(error, &mode))
      write_console(error, out_of_memory_text);
    else
      write_all(error, out_of_memory_bytes);
  }
  remove_unmarked_new_file();
  ExitProcess(1);
}

}  // namespace

WindowsPlatform::~WindowsPlatform() {
  if (handling_) std::set_new_handler(old_handler_);
}

std::unique_ptr<Input> WindowsPlatform::open_input(const char* path) {
  return WindowsInput::open(path);
}

std::unique_ptr<FileDirectory> WindowsPlatform::open_directory(
    const char* path) {
  return open_windows_directory(path);
}

std::string_view WindowsPlatform::warning_name(std::string_view spelled,
                                               std::string_view lower,
                                               char* room) const {
  return lower_single_bytes(spelled, lower, GetOEMCP(), room);
}

void WindowsPlatform::on_out_of_memory(std::string_view message) {
  {
    const std::lock_guard<std::mutex> lock(stderr_lock);
    out_of_memory_message = message;
    out_of_memory_text.clear();
  }
  if (!handling_) {
    handling_ = true;
    old_handler_ = std::set_new_handler(end_out_of_memory);
  }
  // Made while there is memory; should that run out now, the message is
  // written as it was handed over.
  std::wstring text;
  std::string bytes;
  message_text(message, {}, &text);
  stream_bytes_into(text, &bytes);
  const std::lock_guard<std::mutex> lock(stderr_lock);
  out_of_memory_text.swap(text);
  out_of_memory_bytes.swap(bytes);
}

// A console shows text whatever its code page; a file or a pipe gets
// UTF-8 throughout. A message that standard error does not take (none was
// handed over, its pipe is closed) goes to the debugger's output instead,
// where DebugView or a debugger shows it; the run goes on.
void WindowsPlatform::show(std::string_view message, std::string_view listed) {
  message_text(message, listed, &text_);
  if (!write_text(GetStdHandle(STD_ERROR_HANDLE), text_, &bytes_, stderr_lock))
    OutputDebugStringW(text_.c_str());
}

void WindowsPlatform::report(std::string_view message) { show(message, {}); }

void WindowsPlatform::report_warning(std::string_view message,
                                     std::string_view listed) {
  show(message, listed);
}

std::unique_ptr<Thread> WindowsPlatform::start_thread(
    std::function<void()> body) {
  return start_system_thread<WindowsThread>(std::move(body));
}

unsigned WindowsPlatform::processors() const {
  // The processors this process may run on, as its affinity mask says.
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  unsigned n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++n;
  return n > 0 ? n : 1;
}

}  // namespace areastamp
