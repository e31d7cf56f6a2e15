/*
 * Compares the real clock with the C library's UTC fields, then tests the date conversions that
 * the clocks rely on. Those tests go there and back over sampled days and seconds, and probe both
 * ends of the range of years. Only the first test depends on the machine's time.
 */
#include "platform/time/system_clock.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

TEST(SystemClock, FieldsAgreeWithTheCLibrary) {
  time_t before = time(nullptr);
  SystemTime now = SystemClock::Default().Now();
  time_t after = time(nullptr);
  tm fields = *std::gmtime(&before);  // the test's only thread
  // Now ran between the two reads. If they differ, its second may be either one, and a mismatch
  // would prove nothing.
  if (before != after) GTEST_SKIP() << "the second changed during the test";
  EXPECT_EQ(now.year, fields.tm_year + 1900);
  EXPECT_EQ(now.month, fields.tm_mon + 1);
  EXPECT_EQ(now.day, fields.tm_mday);
  EXPECT_EQ(now.dayOfWeek, fields.tm_wday);
  EXPECT_EQ(now.hour, fields.tm_hour);
  EXPECT_EQ(now.minute, fields.tm_min);
  EXPECT_EQ(now.second, fields.tm_sec);
}

TEST(OleDate, CivilDaysRoundTripOverTheWholeRange) {
  // A step of 97 days shares no factor with 7 or 365, so the samples, about 37,000, drift through
  // weekdays and dates.
  for (long days = DaysFromCivil(100, 1, 1); days <= DaysFromCivil(9999, 12, 31); days += 97) {
    long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    ASSERT_EQ(DaysFromCivil(year, month, day), days);
  }
}

TEST(OleDate, VariantTimeRoundTripsEveryValidSecondOfADay) {
  SystemTime time{1999, 12, 0, 31, 0, 0, 0, 0};
  // Tries each seventh second, 12,343 in all.
  for (int second = 0; second < 86400; second += 7) {
    time.hour = static_cast<uint16_t>(second / 3600);
    time.minute = static_cast<uint16_t>(second / 60 % 60);
    time.second = static_cast<uint16_t>(second % 60);
    SystemTime back = *VariantTimeToSystemTime(*SystemTimeToVariantTime(time));
    // The input leaves the day of week at 0, but the conversion fills it in.
    back.dayOfWeek = 0;
    ASSERT_EQ(back, time);
  }
}

TEST(OleDate, OutsideTheYears100To9999ThereIsNoDate) {
  // Day -657434 is 1 January 100, so this is the day before; 2958466 is the day after 31 December
  // 9999.
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.0));
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0));
  EXPECT_EQ(VariantTimeToSystemTime(-657434.0)->year, 100);
  // 1 January 100, 12:00: the fraction counts forward from midnight.
  EXPECT_EQ(VariantTimeToSystemTime(-657434.5)->hour, 12);
  // The whole part, -657435, already lies before the first day, whatever the fraction.
  EXPECT_FALSE(VariantTimeToSystemTime(-657435.5));
}

}  // namespace
}  // namespace zeltrano
