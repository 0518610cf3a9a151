// The real platform on POSIX systems: files through file descriptors, the
// file directory through fstatat(2) on a descriptor opened once, dates
// through localtime_r(3) with TZ.
#ifndef AREASTAMP_POSIX_PLATFORM_H
#define AREASTAMP_POSIX_PLATFORM_H

#include <sys/types.h>

#include "platform.h"
#include "standard_error.h"

namespace areastamp {

class PosixLocalTime : public LocalTime {
 public:
  bool date(std::int64_t seconds, CalendarDate* date) const override;
};

class PosixPlatform : public Platform {
 public:
  // Makes the process safe to run from daemons and pipes: standard
  // descriptors that are closed are opened on /dev/null (or, where that
  // cannot be opened, on the root directory, which takes no writes), so no
  // list can take their numbers; SIGPIPE and SIGXFSZ are ignored, so a
  // closed pipe or a file-size limit is a write error and not the end of
  // the run.
  PosixPlatform();
  PosixPlatform(const PosixPlatform&) = delete;
  PosixPlatform& operator=(const PosixPlatform&) = delete;

  // Also null when a standard descriptor was closed and nothing could be
  // put in its place: the list would take its number.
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
  bool held_ = true;  // every standard descriptor is open
  OutOfMemoryEnd out_of_memory_;
  PosixLocalTime local_time_;
};

}  // namespace areastamp

#endif
