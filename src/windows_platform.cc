#include "windows_platform.h"

#include <process.h>
#include <windows.h>

#include <cstdint>

#include "system_thread.h"
#include "windows_directory.h"
#include "windows_files.h"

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

}  // namespace

std::unique_ptr<Input> WindowsPlatform::open_input(const char* path) {
  return WindowsInput::open(path);
}

std::unique_ptr<FileDirectory> WindowsPlatform::open_directory(
    const char* path) {
  return open_windows_directory(path);
}

void WindowsPlatform::on_out_of_memory(std::string_view message) {
  out_of_memory_.set(message);
}

void WindowsPlatform::report(std::string_view message) {
  write_standard_error(message);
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
