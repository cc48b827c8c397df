// Conversions between calendar records: the broken-down std::tm and a
// system-time record shaped like the Windows SYSTEMTIME.
#pragma once

#include <cstdint>
#include <ctime>

inline constexpr int32_t XCORE_ERR_GMTIME = -110016;

// Calendar fields with the year in full, month 1-12 and day of week 0-6
// (Sunday 0), as SYSTEMTIME holds them.
struct xcore_systemtime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};

// year + 1900, month + 1, day of week, day, hour, minute, second; milliseconds 0.
// Returns out; unchanged when an argument is missing.
xcore_systemtime* xcore_time_tmToSystemTime(xcore_systemtime* out, const std::tm* record);
// The reverse; day of year and daylight flag are 0. Returns out; unchanged when
// an argument is missing.
std::tm* xcore_time_systemTimeToTm(std::tm* out, const xcore_systemtime* systemTime);

// Converts a UTC calendar record to the machine's current time zone (TZ, else
// /etc/localtime), with the zone's daylight-saving rules for that date. 0, or
// -1 for a missing argument or a record that is not a valid date between the
// years 1601 and 30827 (the range SYSTEMTIME accepts). The result comes through
// the system-time record: its day of year and daylight flag are 0.
int32_t xcore_time_utcToLocal(const std::tm* utcRecord, std::tm* localOut);

// UTC calendar record of a time value in seconds since 1970. XCORE_ERR_GMTIME, reported
// as "gmtime_s error %d" with EINVAL, for a value before 1970 or after the year
// 3000, the range the Windows run-time converts; XCORE_ERR_ARG for a missing out.
int32_t xcore_time_gmtime(std::tm* out, int64_t timeValue);
