// Conversion of a file time to the local calendar date (honours TZ).
#ifndef AREASTAMP_LOCAL_TIME_H
#define AREASTAMP_LOCAL_TIME_H

#include <cstdint>

namespace areastamp {

struct CalendarDate {
  long long year;  // e.g. 1994
  int month;       // 1 to 12
  int day;         // 1 to 31
};

// False when the time is outside what local time can convert.
bool local_date(std::int64_t seconds, CalendarDate* date);

}  // namespace areastamp

#endif
