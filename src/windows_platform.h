// The real platform on Windows: lists through file handles, the file
// directory through one attribute query per name (the file system itself
// finds names whatever their case), dates in the system's time zone with
// the rules of each file's year. Paths come in as UTF-8. Each concern is a
// unit of its own: windows_paths, windows_text (code pages), windows_stderr
// (the console and the end for want of memory), windows_handles,
// windows_identity, windows_files (the list and the output),
// windows_directory and windows_time; this one composes them.
#ifndef AREASTAMP_WINDOWS_PLATFORM_H
#define AREASTAMP_WINDOWS_PLATFORM_H

#include <string_view>

#include "platform.h"
#include "standard_error.h"
#include "windows_time.h"

namespace areastamp {

class WindowsPlatform : public Platform {
 public:
  WindowsPlatform() = default;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  std::unique_ptr<Input> open_input(const char* path) override;
  std::unique_ptr<FileDirectory> open_directory(const char* path) override;
  // Ends the run wherever an allocation fails (see
  // Platform::on_out_of_memory), as long as the platform lives.
  void on_out_of_memory(std::string_view message) override;
  void report(std::string_view message) override;
  const LocalTime& local_time() override { return local_time_; }
  unsigned processors() const override;
  std::unique_ptr<Thread> start_thread(std::function<void()> body) override;

 private:
  OutOfMemoryEnd out_of_memory_;
  WindowsLocalTime local_time_;
};

}  // namespace areastamp

#endif
