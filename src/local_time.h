// Local calendar dates of file times. Each platform converts in its own way
// (the C library's local time with TZ on POSIX systems, the system's time
// zone on Windows); the rules only see this interface.
#ifndef AREASTAMP_LOCAL_TIME_H
#define AREASTAMP_LOCAL_TIME_H

#include <cstdint>

namespace areastamp {

struct CalendarDate {
  long long year;  // e.g. 1994
  int month;       // 1 to 12
  int day;         // 1 to 31
  bool operator==(const CalendarDate& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

class LocalTime {
 public:
  virtual ~LocalTime() = default;
  // The local date of a time in seconds since 1970-01-01 UTC; false when
  // the time cannot be converted. Called from several threads at once.
  virtual bool date(std::int64_t seconds, CalendarDate* date) const = 0;
};

// Dates in UTC by plain arithmetic, the same on every platform: for tests
// and the in-memory platform. Years that do not fit a C struct tm fail, as
// the C library's conversion does.
class UtcTime : public LocalTime {
 public:
  bool date(std::int64_t seconds, CalendarDate* date) const override;
};

}  // namespace areastamp

#endif
