// The real platform on Windows: lists through file handles, the file
// directory through one attribute query per name (the file system itself
// finds names whatever their case), dates in the system's time zone with
// the rules of each file's year. Paths come in as UTF-8.
#ifndef AREASTAMP_WINDOWS_PLATFORM_H
#define AREASTAMP_WINDOWS_PLATFORM_H

#include <windows.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "platform.h"

namespace areastamp {

// UTF-16 to UTF-8 and back, for the command line and the paths on it.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const char* text);

// False for a name that would reach outside the directory, into a stream
// or to a device: one that holds "\", "/" or ":", ends in a dot or a blank,
// or is a reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9), with or without an extension. Such a name is never queried.
bool is_plain_file_name(std::wstring_view name);

// Streams over an open handle, which they close. Failures set errno.
std::unique_ptr<ByteSource> make_handle_source(HANDLE handle);
std::unique_ptr<ByteSink> make_handle_sink(HANDLE handle);

class WindowsLocalTime : public LocalTime {
 public:
  bool date(std::int64_t seconds, CalendarDate* date) const override;

 private:
  struct YearRules {
    bool known = false;
    TIME_ZONE_INFORMATION zone{};
  };
  // The system's rules for each year a file was dated in so far.
  const YearRules& rules_for(int year) const;

  mutable std::mutex mutex_;
  mutable std::map<int, YearRules> years_;
};

class WindowsPlatform : public Platform {
 public:
  std::unique_ptr<ByteSource> open_input(const char* path) override;
  std::unique_ptr<ByteSink> create_output(const char* path) override;
  std::unique_ptr<FileDirectory> open_directory(const char* path) override;
  void report(std::string_view message) override;
  const LocalTime& local_time() override { return local_time_; }
  unsigned processors() const override;
  std::unique_ptr<Thread> start_thread(std::function<void()> body) override;

 private:
  // The disk file opened last as the list: its volume and file index.
  bool have_input_ = false;
  DWORD input_volume_ = 0;
  DWORD input_index_high_ = 0;
  DWORD input_index_low_ = 0;
  WindowsLocalTime local_time_;
};

}  // namespace areastamp

#endif
