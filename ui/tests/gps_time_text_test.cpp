/*
 * Checks the conversion of a UTC SystemTime to local time and the text made from the result. The
 * fixture pins the process's time zone and remembers its LC_TIME locale, both global state, and
 * puts them back after each test, so that the tables can state exact hours and strings. The
 * conversion runs over tables of good and bad times, the text under a German locale and under "C".
 */
#include "ui/gps_time_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

namespace zeltrano {
namespace {

// Central European time by its POSIX rule, so that no zone database is
// needed; LC_TIME as each test sets it.
class GpsTimeTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied, because setenv below may invalidate the pointer. An unset TZ leaves savedTz_ empty,
    // which tells TearDown to unset it again.
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // A null locale only asks for the current name; the copy is needed because a later setlocale
    // may overwrite the returned string.
    savedTime_ = std::setlocale(LC_TIME, nullptr);
  }
  void TearDown() override {
    if (savedTz_) {
      setenv("TZ", savedTz_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // The C library may keep the test's zone until tzset reads TZ again.
    tzset();
    std::setlocale(LC_TIME, savedTime_.c_str());
  }

 private:
  std::optional<std::string> savedTz_;
  std::string savedTime_;
};

TEST_F(GpsTimeTextTest, UtcBecomesLocalTime) {
  // The third field is the weekday with Sunday as 0. Some inputs hold a wrong 0 there, yet the
  // result must be right: 1 July 22:30 UTC plus two hours is 00:30 on 2 July, a Tuesday (2).
  const struct {
    SystemTime utc;
    SystemTime local;
  } cases[] = {
      {{2024, 3, 0, 25, 13, 5, 9, 0}, {2024, 3, 1, 25, 14, 5, 9, 0}},          // winter time
      {{2024, 7, 0, 1, 22, 30, 0, 250}, {2024, 7, 2, 2, 0, 30, 0, 250}},       // summer time, next day
      {{2024, 12, 0, 31, 23, 59, 59, 0}, {2025, 1, 3, 1, 0, 59, 59, 0}},       // next year
      {{2024, 2, 4, 29, 12, 0, 0, 0}, {2024, 2, 4, 29, 13, 0, 0, 0}},          // leap day
      {{1899, 12, 6, 30, 0, 0, 0, 0}, {1899, 12, 6, 30, 1, 0, 0, 0}},          // day 0
  };
  for (const auto& c : cases) {
    std::optional<SystemTime> local = LocalTimeFromUtc(c.utc);
    ASSERT_TRUE(local) << c.utc.year << "-" << c.utc.month << "-" << c.utc.day;
    EXPECT_EQ(*local, c.local) << c.utc.year << "-" << c.utc.month << "-" << c.utc.day;
  }
}

TEST_F(GpsTimeTextTest, InvalidTimesHaveNoLocalTime) {
  const SystemTime cases[] = {
      {},                                   // what a record holds while the GPS time is invalid
      {2024, 13, 0, 1, 0, 0, 0, 0},         // month
      {2023, 2, 0, 29, 0, 0, 0, 0},         // no leap year
      {2024, 4, 0, 31, 0, 0, 0, 0},         // 31 April
      {2024, 1, 0, 1, 24, 0, 0, 0},         // hour
      {2024, 1, 0, 1, 0, 60, 0, 0},         // minute
      {2024, 1, 0, 1, 0, 0, 60, 0},         // second
      {2024, 1, 0, 1, 0, 0, 0, 1000},       // milliseconds
      {1600, 12, 0, 31, 0, 0, 0, 0},        // before 1601
  };
  for (const SystemTime& utc : cases) {
    EXPECT_FALSE(LocalTimeFromUtc(utc)) << utc.year << "-" << utc.month << "-" << utc.day;
    // A bad UTC time gives no text at all, whereas DateTimeText answers a bad local time with
    // "Invalid DateTime".
    EXPECT_FALSE(LocalGpsTimeText(utc));
  }
}

TEST_F(GpsTimeTextTest, TextInTheUsersForm) {
  // Without the locale installed setlocale returns null and changes nothing, so the German strings
  // could not match.
  if (std::setlocale(LC_TIME, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  const struct {
    SystemTime local;
    std::string text;
  } cases[] = {
      {{2024, 3, 1, 25, 14, 5, 9, 0}, "25.03.2024 14:05:09"},
      {{2024, 3, 1, 25, 0, 0, 0, 0}, "25.03.2024"},       // midnight: the date alone
      {{1899, 12, 6, 30, 6, 30, 0, 0}, "06:30:00"},       // day 0: the time alone
      {{1899, 12, 6, 30, 0, 0, 0, 0}, "00:00:00"},
      {{100, 1, 0, 1, 12, 0, 0, 0}, "01.01.100 12:00:00"},
      {{10000, 1, 0, 1, 0, 0, 0, 0}, "Invalid DateTime"},
      {{2024, 2, 0, 30, 0, 0, 0, 0}, "Invalid DateTime"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeText(c.local), c.text);

  // Conversion and text together: 13:05:09 UTC is shown as 14:05:09.
  EXPECT_EQ(LocalGpsTimeText({2024, 3, 1, 25, 13, 5, 9, 0}), "25.03.2024 14:05:09");
}

TEST_F(GpsTimeTextTest, TextFollowsTheLocale) {
  // The "C" date form is month/day/two-digit year.
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(DateTimeText({2024, 3, 1, 25, 14, 5, 9, 0}), "03/25/24 14:05:09");
}

}  // namespace
}  // namespace zeltrano
