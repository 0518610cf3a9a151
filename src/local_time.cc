#include "local_time.h"

#include <ctime>
#include <limits>

namespace areastamp {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kSlots = 1 << 15;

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

// localtime_r, with the offset it used.
bool convert(std::int64_t seconds, std::tm* tm) {
  if (seconds < std::numeric_limits<std::time_t>::min() ||
      seconds > std::numeric_limits<std::time_t>::max())
    return false;
  const std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, tm) != nullptr;
}

CalendarDate date_of(const std::tm& tm) {
  return {static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday};
}

}  // namespace

bool local_date(std::int64_t seconds, CalendarDate* date) {
  std::tm tm{};
  if (!convert(seconds, &tm)) return false;
  *date = date_of(tm);
  return true;
}

// True when the whole UTC day has one offset and plain arithmetic gives
// what localtime_r gives at both of its ends; then fills in the slot's
// split and dates.
bool LocalDates::check_day(std::int64_t day, Slot* slot) {
  const std::int64_t ends[2] = {day * kDay, day * kDay + kDay - 1};
  long offsets[2];
  for (int i = 0; i < 2; ++i) {
    std::tm tm{};
    if (!convert(ends[i], &tm)) return false;
    offsets[i] = tm.tm_gmtoff;
    const std::int64_t local = ends[i] + tm.tm_gmtoff;
    const std::int64_t clock = local - floor_div(local, kDay) * kDay;
    if (!(civil_from_days(floor_div(local, kDay)) == date_of(tm)) ||
        clock != tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) {
      arithmetic_agrees_ = false;
      return false;
    }
  }
  if (offsets[0] != offsets[1]) return false;
  // Whatever the offset, a day's worth of seconds spans at most two dates.
  const std::int64_t first = floor_div(day * kDay + offsets[0], kDay);
  for (int i = 0; i < 2; ++i) {
    // Days kept in the table are 32-bit, so their years fit in 32 bits.
    const CalendarDate date = civil_from_days(first + i);
    slot->year[i] = static_cast<std::int32_t>(date.year);
    slot->month[i] = static_cast<std::uint8_t>(date.month);
    slot->day[i] = static_cast<std::uint8_t>(date.day);
  }
  slot->split =
      static_cast<std::int32_t>((first + 1) * kDay - offsets[0] - day * kDay);
  return true;
}

bool LocalDates::date(std::int64_t seconds, CalendarDate* date) {
  const std::int64_t day = floor_div(seconds, kDay);
  // Key 0 marks an empty slot, so day -1 is never kept.
  if (!arithmetic_agrees_ || day < INT32_MIN || day >= INT32_MAX || day == -1)
    return local_date(seconds, date);
  if (!slots_) {
    slots_.reset(static_cast<Slot*>(std::calloc(kSlots, sizeof(Slot))));
    if (!slots_) return local_date(seconds, date);
  }

  const std::int32_t key = static_cast<std::int32_t>(day + 1);
  Slot& slot = slots_[static_cast<std::size_t>(day) & (kSlots - 1)];
  if (slot.key == key) {
    if (slot.split == kUnchecked && !check_day(day, &slot)) slot.split = kMixed;
    if (slot.split != kMixed) {
      const int i = seconds - day * kDay >= slot.split ? 1 : 0;
      *date = {slot.year[i], slot.month[i], slot.day[i]};
      return true;
    }
  }
  if (!local_date(seconds, date)) return false;
  // A day seen once is checked and kept only when it comes again.
  if (slot.key != key) {
    slot.key = key;
    slot.split = kUnchecked;
  }
  return true;
}

}  // namespace areastamp
