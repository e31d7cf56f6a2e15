// Which true date a receiver's date stands for, judged by the program's
// build date, and the century of a two-digit year.

#include <gtest/gtest.h>

#include <optional>

#include "gps/build_date.h"
#include "gps/time_sample.h"
#include "platform/time/system_clock.h"

namespace zeltrano {
namespace {

// The date a receiver reported stands for a true date only near the build
// date: the 1024 weeks from it as they are, the 1024 weeks before it one
// rollover later.
struct TrueDateCase {
  const char* name;
  double daysFromBuild;  // of the reported date
  std::optional<double> trueDaysFromBuild;
};

void PrintTo(const TrueDateCase& c, std::ostream* out) { *out << c.name; }

class TrueGpsDates : public testing::TestWithParam<TrueDateCase> {};

TEST_P(TrueGpsDates, AreTheReportedOnesNearTheBuildDate) {
  const TrueDateCase& c = GetParam();
  DateTimeValue build = DateTimeValue::FromFields(2026, 12, 1, 0, 0, 0);
  std::optional<DateTimeValue> date = TrueGpsDate(build.PlusDays(c.daysFromBuild), build);
  ASSERT_EQ(date.has_value(), c.trueDaysFromBuild.has_value());
  if (date) {
    EXPECT_NEAR(*date - build, *c.trueDaysFromBuild, 1e-9);
  }
}

constexpr double kSecond = 1.0 / 86400;
constexpr double kPeriod = 7168;  // days

INSTANTIATE_TEST_SUITE_P(Table, TrueGpsDates, testing::Values(
    TrueDateCase{"BuildDate", 0, 0},
    TrueDateCase{"LastSecondOfThePeriodAfter", kPeriod - kSecond, kPeriod - kSecond},
    TrueDateCase{"APeriodAfter", kPeriod, std::nullopt},
    TrueDateCase{"LastSecondBefore", -kSecond, kPeriod - kSecond},
    TrueDateCase{"APeriodBefore", -kPeriod, 0},
    TrueDateCase{"MoreThanAPeriodBefore", -kPeriod - kSecond, std::nullopt},
    TrueDateCase{"TwoPeriodsBefore", -2 * kPeriod + 100, std::nullopt}),
    [](const testing::TestParamInfo<TrueDateCase>& info) { return info.param.name; });

TEST(TrueGpsDates, NeedAValidDate) {
  DateTimeValue build = DateTimeValue::FromFields(2026, 12, 1, 0, 0, 0);
  EXPECT_FALSE(TrueGpsDate(DateTimeValue::FromFields(2026, 4, 31, 0, 0, 0), build));
  EXPECT_FALSE(TrueGpsDate(DateTimeValue(), build));
}

TEST(YearNearBuild, TakesTheCenturyNearestTheBuild) {
  EXPECT_EQ(YearNearBuild(26, 2026), 2026);
  EXPECT_EQ(YearNearBuild(1, 2026), 2001);
  EXPECT_EQ(YearNearBuild(75, 2026), 2075);
  EXPECT_EQ(YearNearBuild(76, 2026), 1976);
  EXPECT_EQ(YearNearBuild(94, 2026), 1994);
  EXPECT_EQ(YearNearBuild(3, 2080), 2103);
}

// A build date after today would refuse every sample the receiver gives.
TEST(ProgramBuildDate, IsARealDateNotAfterToday) {
  DateTimeValue build = ProgramBuildDate();
  ASSERT_TRUE(build.valid());
  EXPECT_LE(build - DateTimeValue::FromSystemTime(SystemClock::Default().Now()), 0);
  EXPECT_GE(build.ToSystemTime()->year, 2026);
}

}  // namespace
}  // namespace zeltrano
