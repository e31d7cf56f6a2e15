/*
 * Checks the conversion between calendar fields and a date value that counts days from 30 December
 * 1899. Each table case goes in through FromFields and, where a real date is expected, must come
 * back from ToSystemTime field by field. The single tests pin the epoch, differences across it,
 * the unset state and the loss of milliseconds.
 */
#include "gps/date_time_value.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

struct FieldsCase {
  int year, month, day, hour, minute, second;
  bool valid;
};

class DateTimeValidity : public testing::TestWithParam<FieldsCase> {};

TEST_P(DateTimeValidity, ValidExactlyForRealCalendarDatesOfYears100To9999) {
  const FieldsCase& c = GetParam();
  DateTimeValue value = DateTimeValue::FromFields(c.year, c.month, c.day, c.hour, c.minute, c.second);
  EXPECT_EQ(value.valid(), c.valid);
  if (c.valid) {
    SystemTime back = *value.ToSystemTime();
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
  }
}

// 1900 is divisible by 100 but not by 400, so it has no 29 February, while 2000 has one. Years 99
// and 10000 lie one step outside the accepted range.
INSTANTIATE_TEST_SUITE_P(Table, DateTimeValidity, testing::Values(
    FieldsCase{2026, 12, 15, 23, 59, 59, true},
    FieldsCase{100, 1, 1, 0, 0, 0, true},
    FieldsCase{99, 12, 31, 23, 59, 59, false},
    FieldsCase{9999, 12, 31, 23, 59, 59, true},
    FieldsCase{10000, 1, 1, 0, 0, 0, false},
    FieldsCase{1800, 6, 15, 6, 30, 0, true},   // before the OLE epoch
    FieldsCase{2024, 2, 29, 12, 0, 0, true},
    FieldsCase{2023, 2, 29, 12, 0, 0, false},
    FieldsCase{1900, 2, 29, 12, 0, 0, false},
    FieldsCase{2000, 2, 29, 12, 0, 0, true},
    FieldsCase{2026, 4, 31, 0, 0, 0, false},
    FieldsCase{2026, 13, 1, 0, 0, 0, false},
    FieldsCase{2026, 0, 1, 0, 0, 0, false},
    FieldsCase{2026, 1, 0, 0, 0, 0, false},
    FieldsCase{2026, 1, 1, 24, 0, 0, false},
    FieldsCase{2026, 1, 1, 0, 60, 0, false},
    FieldsCase{2026, 1, 1, 0, 0, 60, false},
    FieldsCase{-1, 1, 1, 0, 0, 0, false}));

TEST(DateTimeValue, EpochIsDayZeroASaturday) {
  SystemTime epoch = *DateTimeValue::FromDate(0).ToSystemTime();
  // The third field is the day of the week, counted from Sunday as 0, so 6 is the Saturday and 30
  // the day of the month.
  EXPECT_EQ(epoch, (SystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
}

TEST(DateTimeValue, DifferencesAreDaysAcrossTheEpoch) {
  DateTimeValue before = DateTimeValue::FromFields(1899, 12, 29, 6, 0, 0);
  DateTimeValue after = DateTimeValue::FromFields(1899, 12, 30, 18, 0, 0);
  // Before the epoch the time of day adds to the magnitude: day -1 at 06:00 is -1.25, not -0.75.
  // The later value is 0.75, so plain subtraction would give 2.0; the elapsed time is 1.5 days.
  EXPECT_DOUBLE_EQ(before.date(), -1.25);
  EXPECT_DOUBLE_EQ(after - before, 1.5);
  EXPECT_EQ(*before.PlusDays(1.5).ToSystemTime(), *after.ToSystemTime());
}

TEST(DateTimeValue, NotSetUntilAssigned) {
  EXPECT_EQ(DateTimeValue().state(), DateTimeValue::State::kNull);
  EXPECT_FALSE(DateTimeValue().ToSystemTime());
}

TEST(DateTimeValue, MillisecondsAreDropped) {
  DateTimeValue value = DateTimeValue::FromSystemTime({2026, 12, 0, 15, 12, 0, 1, 999});
  // 1.999 seconds must give 1: the fraction is cut off, not rounded up to 2.
  EXPECT_EQ(value.ToSystemTime()->second, 1);
  EXPECT_EQ(value.ToSystemTime()->milliseconds, 0);
}

}  // namespace
}  // namespace zeltrano
