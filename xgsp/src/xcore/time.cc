/*
 * Converts calendar records between std::tm and the system-time form, from UTC to local time, and
 * from seconds since 1970 to UTC. The local conversion checks its record first, lets the C library
 * do the zone arithmetic, and passes the result through both field copies, which clears day of
 * year and daylight flag. The zone is state of the whole process.
 */
#include "xcore/time.h"

#include <cerrno>

#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

constexpr int64_t kMaxGmtime = 32535215999;  // 3000-12-31 23:59:59 UTC

bool IsLeap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table unchecked. February has 29 days in 2024 but 28 in
// 1900, which 400 does not divide.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The dates SystemTimeToTzSpecificLocalTime accepts.
bool IsValidUtc(const std::tm& t) {
  if (t.tm_year > 30827 - 1900 || t.tm_year < 1601 - 1900) return false;
  // Must come before DaysInMonth: a tm_mon of 12 would read past its table.
  if (t.tm_mon < 0 || t.tm_mon > 11) return false;
  int year = t.tm_year + 1900;
  return t.tm_mday >= 1 && t.tm_mday <= DaysInMonth(year, t.tm_mon + 1) && t.tm_hour >= 0 &&
         t.tm_hour <= 23 && t.tm_min >= 0 && t.tm_min <= 59 && t.tm_sec >= 0 && t.tm_sec <= 59;
}

}  // namespace

xcore_systemtime* xcore_time_tmToSystemTime(xcore_systemtime* out, const std::tm* record) {
  if (out == nullptr || record == nullptr) return out;
  out->year = static_cast<uint16_t>(record->tm_year + 1900);
  out->month = static_cast<uint16_t>(record->tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(record->tm_wday);
  out->day = static_cast<uint16_t>(record->tm_mday);
  out->hour = static_cast<uint16_t>(record->tm_hour);
  out->minute = static_cast<uint16_t>(record->tm_min);
  out->second = static_cast<uint16_t>(record->tm_sec);
  out->milliseconds = 0;
  return out;
}

std::tm* xcore_time_systemTimeToTm(std::tm* out, const xcore_systemtime* systemTime) {
  if (out == nullptr || systemTime == nullptr) return out;
  out->tm_year = systemTime->year - 1900;
  out->tm_mon = systemTime->month - 1;
  out->tm_wday = systemTime->dayOfWeek;
  out->tm_mday = systemTime->day;
  out->tm_hour = systemTime->hour;
  out->tm_min = systemTime->minute;
  out->tm_sec = systemTime->second;
  out->tm_yday = 0;
  out->tm_isdst = 0;
  return out;
}

int32_t xcore_time_utcToLocal(const std::tm* utcRecord, std::tm* localOut) {
  if (utcRecord == nullptr || localOut == nullptr || !IsValidUtc(*utcRecord)) return -1;
  // timegm may rewrite the record it is given, so it gets a copy.
  std::tm utc = *utcRecord;
  std::time_t value = timegm(&utc);
  std::tm local{};
  // localtime_r need not look at TZ again by itself; this picks up a changed zone.
  tzset();
  if (localtime_r(&value, &local) == nullptr) return -1;
  xcore_systemtime systemTime{};
  xcore_time_systemTimeToTm(localOut, xcore_time_tmToSystemTime(&systemTime, &local));
  return 0;
}

int32_t xcore_time_gmtime(std::tm* out, int64_t timeValue) {
  if (out == nullptr) return XCORE_ERR_ARG;
  std::time_t value = static_cast<std::time_t>(timeValue);
  // The range test comes first, so a value outside it leaves out untouched.
  if (timeValue < 0 || timeValue > kMaxGmtime || gmtime_r(&value, out) == nullptr) {
    XCORE_REPORT("gmtime_s error %d", EINVAL);
    return XCORE_ERR_GMTIME;
  }
  return 0;
}
