// The real platform on Windows: lists through file handles, the file
// directory through one attribute query per name (the file system itself
// finds names whatever their case), dates in the system's time zone with
// the rules of each file's year. Paths come in as UTF-8. Each concern is a
// unit of its own: windows_paths, windows_text (code pages and the
// console), windows_handles, windows_identity, windows_files (the list and
// the output), windows_directory and windows_time; this one composes them.
#ifndef AREASTAMP_WINDOWS_PLATFORM_H
#define AREASTAMP_WINDOWS_PLATFORM_H

#include <new>
#include <string>
#include <string_view>

#include "platform.h"
#include "windows_time.h"

namespace areastamp {

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform() = default;
  // Gives back the handler of failed allocations that was there before.
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  std::unique_ptr<Input> open_input(const char* path) override;
  std::unique_ptr<FileDirectory> open_directory(const char* path) override;
  // Ends the run wherever an allocation fails (see
  // Platform::on_out_of_memory), as long as the platform lives.
  void on_out_of_memory(std::string_view message) override;
  void report(std::string_view message) override;
  void report_warning(std::string_view message,
                      std::string_view listed) override;
  std::string_view warning_name(std::string_view spelled,
                                std::string_view lower,
                                char* room) const override;
  const LocalTime& local_time() override { return local_time_; }
  unsigned processors() const override;
  std::unique_ptr<Thread> start_thread(std::function<void()> body) override;

 private:
  // Writes a message to standard error, else to the debugger's output.
  void show(std::string_view message, std::string_view listed);

  // Reused by report(), which only the driver's thread calls.
  std::wstring text_;
  std::string bytes_;
  WindowsLocalTime local_time_;
  bool handling_ = false;  // the handler of failed allocations is ours
  std::new_handler old_handler_ = nullptr;
};

}  // namespace areastamp

#endif
