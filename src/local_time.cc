#include "local_time.h"

#include <climits>

namespace areastamp {

namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian date of a day count from 1970-01-01.
CalendarDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

bool UtcTime::date(std::int64_t seconds, CalendarDate* date) const {
  // Far enough out that the day count cannot overflow, and then the year
  // must fit tm_year.
  constexpr std::int64_t kLimit = std::int64_t{1} << 55;
  if (seconds < -kLimit || seconds > kLimit) return false;
  const CalendarDate d = civil_from_days(floor_div(seconds, 86400));
  if (d.year - 1900 < INT_MIN || d.year - 1900 > INT_MAX) return false;
  *date = d;
  return true;
}

}  // namespace areastamp
