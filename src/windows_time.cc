#include "windows_time.h"

namespace areastamp {

std::int64_t seconds_from_file_time(const FILETIME& time) {
  const std::uint64_t ticks =
      std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  // Ticks count up from 1601, so this division rounds down before 1970 too.
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kEpochGap;
}

const WindowsLocalTime::YearRules& WindowsLocalTime::rules_for(int year) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [entry, added] = years_.try_emplace(year);
  if (added)
    entry->second.known =
        GetTimeZoneInformationForYear(static_cast<USHORT>(year), nullptr,
                                      &entry->second.zone) != 0;
  return entry->second;
}

bool WindowsLocalTime::date(std::int64_t seconds, CalendarDate* date) const {
  // FILETIME starts in 1601; FileTimeToSystemTime takes it up to 30827.
  if (seconds < -kEpochGap || seconds > INT64_MAX / kTicksPerSecond - kEpochGap)
    return false;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds + kEpochGap) * kTicksPerSecond;
  const FILETIME time{static_cast<DWORD>(ticks),
                      static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (!FileTimeToSystemTime(&time, &utc)) return false;
  // Summer time as the zone had it in that year, as Explorer shows it;
  // the C runtime's localtime refuses times before 1970.
  const YearRules& rules = rules_for(utc.wYear);
  if (!rules.known ||
      !SystemTimeToTzSpecificLocalTime(&rules.zone, &utc, &local))
    return false;
  *date = {local.wYear, local.wMonth, local.wDay};
  return true;
}

}  // namespace areastamp
