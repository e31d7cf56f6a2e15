#include "ui/gps_time_text.h"

#include <langinfo.h>

#include <ctime>

#include "platform/base/cp1252.h"
#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::tm CalendarFields(const SystemTime& time) {
  std::tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  fields.tm_wday = time.dayOfWeek;
  fields.tm_isdst = -1;
  return fields;
}

std::string Format(const char* format, const std::tm& fields) {
  char text[256];
  size_t length = std::strftime(text, sizeof text, format, &fields);
  return std::string(text, length);
}

}  // namespace

std::optional<SystemTime> LocalTimeFromUtc(const SystemTime& utc) {
  if (utc.year < 1601 || utc.year > 30827 || utc.month < 1 || utc.month > 12 || utc.day < 1 ||
      utc.day > DaysInMonth(utc.year, utc.month) || utc.hour > 23 || utc.minute > 59 || utc.second > 59 ||
      utc.milliseconds > 999) {
    return std::nullopt;
  }
  std::tm fields = CalendarFields(utc);
  std::time_t seconds = timegm(&fields);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::nullopt;
  SystemTime result;
  result.year = static_cast<uint16_t>(local.tm_year + 1900);
  result.month = static_cast<uint16_t>(local.tm_mon + 1);
  result.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  result.day = static_cast<uint16_t>(local.tm_mday);
  result.hour = static_cast<uint16_t>(local.tm_hour);
  result.minute = static_cast<uint16_t>(local.tm_min);
  result.second = static_cast<uint16_t>(local.tm_sec);
  result.milliseconds = utc.milliseconds;
  return result;
}

std::string DateTimeText(const SystemTime& local) {
  if (!SystemTimeToVariantTime(local)) return "Invalid DateTime";
  std::tm fields = CalendarFields(local);
  // The day of the week from the date, for the locales that show it.
  const long weekday = (DaysFromCivil(local.year, local.month, local.day) + 4) % 7;  // 1970-01-01: Thursday
  fields.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  const bool dayZero = local.year == 1899 && local.month == 12 && local.day == 30;
  const bool midnight = local.hour == 0 && local.minute == 0 && local.second == 0;
  const bool showDate = !dayZero;
  const bool showTime = !midnight || dayZero;
  std::string text;
  if (showDate) text = Format(nl_langinfo(D_FMT), fields);
  if (showDate && showTime) text += ' ';
  if (showTime) text += Format(nl_langinfo(T_FMT), fields);
  return Cp1252FromLocale(text);
}

std::optional<std::string> LocalGpsTimeText(const SystemTime& utc) {
  std::optional<SystemTime> local = LocalTimeFromUtc(utc);
  if (!local) return std::nullopt;
  return DateTimeText(*local);
}

}  // namespace zeltrano
