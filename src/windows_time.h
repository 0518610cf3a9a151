// File times and local dates on Windows: dates in the system's time zone
// with the rules of each file's year, as Explorer shows them.
#ifndef AREASTAMP_WINDOWS_TIME_H
#define AREASTAMP_WINDOWS_TIME_H

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "local_time.h"

namespace areastamp {

// Seconds from 1601-01-01, where FILETIME starts, to 1970-01-01.
inline constexpr std::int64_t kEpochGap = 11644473600;
inline constexpr std::int64_t kTicksPerSecond = 10000000;

// Seconds from 1970, rounded down, of a file time.
std::int64_t seconds_from_file_time(const FILETIME& time);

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

}  // namespace areastamp

#endif
