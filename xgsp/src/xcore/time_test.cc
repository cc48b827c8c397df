/*
 * Checks the calendar conversions: field copies in both directions, UTC to local time around
 * daylight-saving changes, and the limits of accepted input. Tests of local time set TZ through a
 * guard object, because the zone belongs to the whole process and must not leak into other tests.
 * The gmtime test captures reports to tell silent successes from reported failures.
 */
#include "xcore/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "xcore/codes.h"
#include "xcore/log.h"

namespace {

// Takes the year in full and months from 1, so 2024 and 2 are stored as 124 and 1. Nothing is
// checked or normalised, which lets tests build impossible dates; the weekday stays 0.
std::tm Record(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// Sets TZ for one test and puts the previous value back after.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    // Remembers unset apart from empty, since the two can select different zones. The value is
    // copied before setenv, which may invalidate the pointer.
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

TEST(Time, SystemTimeRecordsRoundTrip) {
  std::tm t = Record(2024, 2, 29, 23, 59, 58);
  // 29 February 2024 was a Thursday, day 59 of the year counted from 0.
  t.tm_wday = 4;
  t.tm_yday = 59;
  t.tm_isdst = 1;
  xcore_systemtime st{};
  // Preset to a non-zero value, so that the 0 expected below proves the field is written.
  st.milliseconds = 999;
  ASSERT_EQ(xcore_time_tmToSystemTime(&st, &t), &st);
  EXPECT_EQ(st.year, 2024);
  EXPECT_EQ(st.month, 2);
  EXPECT_EQ(st.dayOfWeek, 4);
  EXPECT_EQ(st.day, 29);
  EXPECT_EQ(st.hour, 23);
  EXPECT_EQ(st.minute, 59);
  EXPECT_EQ(st.second, 58);
  EXPECT_EQ(st.milliseconds, 0);

  std::tm back{};
  back.tm_yday = 7;
  back.tm_isdst = 1;
  ASSERT_EQ(xcore_time_systemTimeToTm(&back, &st), &back);
  EXPECT_EQ(back.tm_year, 124);
  EXPECT_EQ(back.tm_mon, 1);
  EXPECT_EQ(back.tm_mday, 29);
  EXPECT_EQ(back.tm_wday, 4);
  EXPECT_EQ(back.tm_sec, 58);
  EXPECT_EQ(back.tm_yday, 0);
  EXPECT_EQ(back.tm_isdst, 0);

  xcore_systemtime untouched{};
  EXPECT_EQ(xcore_time_tmToSystemTime(&untouched, nullptr), &untouched);
  EXPECT_EQ(untouched.year, 0);
  EXPECT_EQ(xcore_time_tmToSystemTime(nullptr, &t), nullptr);
  EXPECT_EQ(xcore_time_systemTimeToTm(nullptr, &st), nullptr);
}

TEST(Time, UtcToLocalAcrossDaylightSavingChanges) {
  // Central Europe: +1, and +2 from the last Sunday of March 01:00 UTC to the
  // last Sunday of October 01:00 UTC. Spelled as a rule so no zone files are needed.
  Zone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The cases stand one second apart around each change: local time jumps from 01:59:59 to
  // 03:00:00 in March and falls back from 02:59:59 to 02:00:00 in October. The weekday is kept
  // apart because Record does not compute it.
  struct Case {
    std::tm utc, local;
    int wday;
  } cases[] = {
      {Record(2024, 3, 31, 0, 59, 59), Record(2024, 3, 31, 1, 59, 59), 0},
      {Record(2024, 3, 31, 1, 0, 0), Record(2024, 3, 31, 3, 0, 0), 0},
      {Record(2024, 10, 27, 0, 59, 59), Record(2024, 10, 27, 2, 59, 59), 0},
      {Record(2024, 10, 27, 1, 0, 0), Record(2024, 10, 27, 2, 0, 0), 0},
      {Record(2023, 12, 31, 23, 30, 0), Record(2024, 1, 1, 0, 30, 0), 1},  // crosses the year
  };
  for (const auto& c : cases) {
    std::tm local{};
    ASSERT_EQ(xcore_time_utcToLocal(&c.utc, &local), 0);
    EXPECT_EQ(local.tm_year, c.local.tm_year);
    EXPECT_EQ(local.tm_mon, c.local.tm_mon);
    EXPECT_EQ(local.tm_mday, c.local.tm_mday);
    EXPECT_EQ(local.tm_hour, c.local.tm_hour) << c.utc.tm_mon + 1 << "/" << c.utc.tm_mday;
    EXPECT_EQ(local.tm_min, c.local.tm_min);
    EXPECT_EQ(local.tm_sec, c.local.tm_sec);
    EXPECT_EQ(local.tm_wday, c.wday);
    EXPECT_EQ(local.tm_isdst, 0) << "the result comes through the system-time record";
  }
}

TEST(Time, UtcToLocalRejectsWhatSystemTimeCannotHold) {
  Zone zone("UTC0");
  std::tm local{};
  // Each record breaks one limit: a day missing from 2023, months 13 and 0, hour 24, minute 60,
  // and the year just below 1601.
  const std::tm bad[] = {Record(2023, 2, 29, 0, 0, 0),  Record(2024, 13, 1, 0, 0, 0),
                         Record(2024, 1, 1, 24, 0, 0),  Record(2024, 1, 1, 0, 60, 0),
                         Record(1600, 12, 31, 0, 0, 0), Record(2024, 0, 1, 0, 0, 0)};
  for (const auto& t : bad) EXPECT_EQ(xcore_time_utcToLocal(&t, &local), -1);
  // The earliest accepted day lies before 1970, so its negative time value must convert too.
  std::tm ok = Record(1601, 1, 1, 0, 0, 0);
  EXPECT_EQ(xcore_time_utcToLocal(&ok, &local), 0);
  EXPECT_EQ(xcore_time_utcToLocal(nullptr, &local), -1);
  EXPECT_EQ(xcore_time_utcToLocal(&ok, nullptr), -1);
}

TEST(Time, GmtimeCoversTheRunTimesRange) {
  wydtest::ReportCapture reports;
  std::tm out{};
  ASSERT_EQ(xcore_time_gmtime(&out, 0), 0);
  EXPECT_EQ(out.tm_year, 70);
  // The last accepted second, 3000-12-31 23:59:59; the loop below starts its upper side one second
  // later.
  ASSERT_EQ(xcore_time_gmtime(&out, 32535215999), 0);
  EXPECT_EQ(out.tm_year, 1100);
  EXPECT_EQ(out.tm_mon, 11);
  EXPECT_EQ(out.tm_mday, 31);
  EXPECT_EQ(out.tm_sec, 59);
  EXPECT_TRUE(reports.lines().empty());

  for (int64_t bad : {int64_t{-1}, int64_t{32535216000}, INT64_MAX, INT64_MIN}) {
    reports.Clear();
    EXPECT_EQ(xcore_time_gmtime(&out, bad), XCORE_ERR_GMTIME) << bad;
    ASSERT_EQ(reports.lines().size(), 1u);
    // EINVAL is 22 on Linux.
    EXPECT_NE(reports.lines()[0].find("gmtime_s error 22"), std::string::npos)
        << reports.lines()[0];
  }
  EXPECT_EQ(xcore_time_gmtime(nullptr, 0), XCORE_ERR_ARG);
}

}  // namespace
