#include "local_time.h"

#include <ctime>
#include <limits>

namespace areastamp {

bool local_date(std::int64_t seconds, CalendarDate* date) {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max())
    return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return false;
  date->year = static_cast<long long>(tm.tm_year) + 1900;
  date->month = tm.tm_mon + 1;
  date->day = tm.tm_mday;
  return true;
}

}  // namespace areastamp
