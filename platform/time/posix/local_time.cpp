/*
 * Turns SystemTime values into the C library's calendar form, for the shift from UTC to local time
 * and for text in the locale's formats. Both paths share CalendarFields, and formatted text leaves
 * as CP1252.
 */
#include "platform/time/local_time.h"

#include <langinfo.h>

#include <ctime>

#include "platform/base/cp1252.h"
#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

std::tm CalendarFields(const SystemTime& time) {
  std::tm fields{};
  fields.tm_year = time.year - 1900;
  fields.tm_mon = time.month - 1;
  fields.tm_mday = time.day;
  fields.tm_hour = time.hour;
  fields.tm_min = time.minute;
  fields.tm_sec = time.second;
  // The day of the week from the date, for the forms that show it.
  const long weekday = (DaysFromCivil(time.year, time.month, time.day) + 4) % 7;  // 1970-01-01: Thursday
  // The remainder is negative for dates before 1970: -1 stands for 6, a Saturday.
  fields.tm_wday = static_cast<int>(weekday < 0 ? weekday + 7 : weekday);
  fields.tm_isdst = -1;
  return fields;
}

std::string Format(const char* format, const SystemTime& time) {
  const std::tm fields = CalendarFields(time);
  char text[256];
  // strftime returns 0 when the text does not fit in the buffer, which gives an empty string.
  size_t length = std::strftime(text, sizeof text, format, &fields);
  return Cp1252FromLocale(std::string(text, length));
}

}  // namespace

std::optional<SystemTime> UtcToLocalTime(const SystemTime& utc) {
  std::tm fields = CalendarFields(utc);
  // timegm reads the fields as UTC, whatever the active zone is.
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
  // time_t counts whole seconds, so the milliseconds are carried over from the input.
  result.milliseconds = utc.milliseconds;
  return result;
}

std::string LocaleDateText(const SystemTime& local) { return Format(nl_langinfo(D_FMT), local); }

std::string LocaleTimeText(const SystemTime& local) { return Format(nl_langinfo(T_FMT), local); }

}  // namespace zeltrano
