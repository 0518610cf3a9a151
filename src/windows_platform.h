// The real platform on Windows: lists through file handles, the file
// directory through one attribute query per name (the file system itself
// finds names whatever their case), dates in the system's time zone with
// the rules of each file's year. Paths come in as UTF-8.
#ifndef AREASTAMP_WINDOWS_PLATFORM_H
#define AREASTAMP_WINDOWS_PLATFORM_H

#include <windows.h>

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform.h"

namespace areastamp {

// UTF-16 to UTF-8 and back, for the command line and the paths on it.
std::string utf8_from_wide(const wchar_t* text);
std::wstring wide_from_utf8(const char* text);

// The path to hand the system for a full path, one that GetFullPathNameW
// gave: with the "\\?\" prefix that lifts the limit of MAX_PATH units,
// "\\?\UNC\" for a share. A path that has a prefix already ("\\?\",
// "\\.\" for a device, "\??\") or is not full is given back as it is.
std::wstring long_path(std::wstring_view full);

// The path to open for one the user typed (in UTF-16): as typed while its
// full path is shorter than MAX_PATH, which Windows takes as it always
// has, else long_path() of the full path. Typed with "\\?\" or "\??\":
// as typed, since those take no normalisation.
std::wstring path_to_open(const std::wstring& typed);

// What each name in the directory typed is appended to: the long path of
// the folder and a "\\", as Windows would resolve the folder in a path to
// one of its files. Empty, to find nothing, for an empty path or one that
// cannot be resolved.
std::wstring directory_prefix(const std::wstring& typed);

// What tells two open files apart, as far as their volume says. Each part
// is filled where its query worked; an ID or index of 0 counts as none.
struct FileIdentity {
  bool has_file_id = false;  // FileIdInfo: unique also on ReFS
  std::uint64_t file_volume = 0;
  std::array<unsigned char, 16> file_id{};
  bool has_index = false;  // the volume serial and 64-bit file index
  DWORD volume = 0;
  std::uint64_t index = 0;
  std::wstring final_path;  // normalised, by volume device; empty: unknown
};

// Queries what the volume gives of the identity of an open file.
FileIdentity identity_of(HANDLE file);

// True unless the two are known to be different files: the strongest
// identity both have differs (the file IDs, else the serials and indexes,
// else the final paths, compared without regard to case). Nothing in
// common at all: they cannot be told apart.
bool may_be_same_file(const FileIdentity& a, const FileIdentity& b);

// The text of a message as its reader should see it. Everything in a
// message is UTF-8 but listed, the part of it that holds the list's bytes
// (the name in a warning; empty in other messages), which is decoded as the
// lookup decoded it: UTF-8 when valid, else in the OEM code page.
void message_text(std::string_view message, std::string_view listed,
                  std::wstring* text);

// The name as a warning shows it: spelled with A to Z lower-cased in
// those bytes that are whole characters where the lookup decoded it (UTF-8
// when valid, else the code page cp), so that no trail byte of a
// double-byte character is changed; written into room where that differs
// from lower, the name with every A to Z lower-cased.
std::string_view lower_single_bytes(std::string_view spelled,
                                    std::string_view lower, UINT cp,
                                    char* room);

// False for a name that would reach outside the directory, into a stream
// or to a device: one that holds "\", "/" or ":", ends in a dot or a blank,
// or is a reserved device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9), with or without an extension. Such a name is never queried.
bool is_plain_file_name(std::wstring_view name);

// Streams over an open handle, which they close.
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
  WindowsPlatform() = default;
  // Gives back the handler of failed allocations that was there before.
  ~WindowsPlatform() override;
  WindowsPlatform(const WindowsPlatform&) = delete;
  WindowsPlatform& operator=(const WindowsPlatform&) = delete;

  std::unique_ptr<Input> open_input(const char* path) override;
  std::unique_ptr<Output> open_output(const char* path,
                                      const Input& list) override;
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
  void write_text(const std::wstring& text);
  // Reused by report(), which only the driver's thread calls.
  std::wstring text_;
  std::string bytes_;
  WindowsLocalTime local_time_;
  bool handling_ = false;  // the handler of failed allocations is ours
  std::new_handler old_handler_ = nullptr;
};

}  // namespace areastamp

#endif
