// Conversion of file times to local calendar dates (honours TZ).
#ifndef AREASTAMP_LOCAL_TIME_H
#define AREASTAMP_LOCAL_TIME_H

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace areastamp {

struct CalendarDate {
  long long year;  // e.g. 1994
  int month;       // 1 to 12
  int day;         // 1 to 31
  bool operator==(const CalendarDate& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

// False when the time is outside what local time can convert.
bool local_date(std::int64_t seconds, CalendarDate* date);

// The same conversion for many times. The time zone code is slow beside a
// table lookup, so each UTC day that is met more than once is checked at
// both of its ends; when its offset holds all day, the (at most two) local
// dates it spans are kept, and later times of that day are answered from
// them. The table has a fixed size.
class LocalDates {
 public:
  bool date(std::int64_t seconds, CalendarDate* date);

 private:
  struct Slot {
    std::int32_t key;    // days since 1970-01-01 UTC, plus one; 0: empty
    std::int32_t split;  // second of the day where the second date begins,
                         // or kUnchecked or kMixed
    std::int32_t year[2];
    std::uint8_t month[2];
    std::uint8_t day[2];
  };
  static constexpr std::int32_t kUnchecked = INT32_MIN;  // seen once
  static constexpr std::int32_t kMixed = INT32_MIN + 1;  // offset changes
  bool check_day(std::int64_t day, Slot* slot);

  struct Free {
    void operator()(Slot* p) const { std::free(p); }
  };
  // Made on first use, zeroed by calloc: a run without found entries, or
  // the fuzzer's many short runs, pay nothing for it.
  std::unique_ptr<Slot[], Free> slots_;
  bool arithmetic_agrees_ = true;  // false in zones with leap seconds
};

}  // namespace areastamp

#endif
