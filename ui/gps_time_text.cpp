/*
 * Checks a UTC time, converts it to local time and writes it in the user's locale; a failed check
 * or conversion leaves LocalGpsTimeText without a text.
 */
#include "ui/gps_time_text.h"

#include "platform/time/local_time.h"
#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 1900 is not; month must be 1 to 12, as it indexes kDays.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<SystemTime> LocalTimeFromUtc(const SystemTime& utc) {
  // The month is tested before DaysInMonth uses it as an index, so the order of these tests
  // matters.
  if (utc.year < 1601 || utc.year > 30827 || utc.month < 1 || utc.month > 12 || utc.day < 1 ||
      utc.day > DaysInMonth(utc.year, utc.month) || utc.hour > 23 || utc.minute > 59 || utc.second > 59 ||
      utc.milliseconds > 999) {
    return std::nullopt;
  }
  return UtcToLocalTime(utc);
}

std::string DateTimeText(const SystemTime& local) {
  if (!SystemTimeToVariantTime(local)) return "Invalid DateTime";
  const bool dayZero = local.year == 1899 && local.month == 12 && local.day == 30;
  const bool midnight = local.hour == 0 && local.minute == 0 && local.second == 0;
  const bool showDate = !dayZero;
  // 3 June 2001 at 00:00:00 shows the date alone; 30 December 1899 at 00:00:00 still shows its
  // time, as its date is left out.
  const bool showTime = !midnight || dayZero;
  std::string text;
  if (showDate) text = LocaleDateText(local);
  if (showDate && showTime) text += ' ';
  if (showTime) text += LocaleTimeText(local);
  return text;
}

std::optional<std::string> LocalGpsTimeText(const SystemTime& utc) {
  std::optional<SystemTime> local = LocalTimeFromUtc(utc);
  if (!local) return std::nullopt;
  return DateTimeText(*local);
}

}  // namespace zeltrano
