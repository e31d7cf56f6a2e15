#include "platform/base/win32/windows_api.h"
#include "platform/time/local_time.h"

namespace zeltrano {
namespace {

SYSTEMTIME ToWin32(const SystemTime& time) {
  SYSTEMTIME result{};
  result.wYear = time.year;
  result.wMonth = time.month;
  result.wDayOfWeek = time.dayOfWeek;
  result.wDay = time.day;
  result.wHour = time.hour;
  result.wMinute = time.minute;
  result.wSecond = time.second;
  result.wMilliseconds = time.milliseconds;
  return result;
}

}  // namespace

std::optional<SystemTime> UtcToLocalTime(const SystemTime& utc) {
  const SYSTEMTIME in = ToWin32(utc);
  SYSTEMTIME out{};
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &in, &out)) return std::nullopt;
  SystemTime result;
  result.year = out.wYear;
  result.month = out.wMonth;
  result.dayOfWeek = out.wDayOfWeek;
  result.day = out.wDay;
  result.hour = out.wHour;
  result.minute = out.wMinute;
  result.second = out.wSecond;
  result.milliseconds = utc.milliseconds;
  return result;
}

// The ANSI code page of a Western system is CP1252, so the texts need no
// conversion.
std::string LocaleDateText(const SystemTime& local) {
  const SYSTEMTIME time = ToWin32(local);
  char text[128];
  int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : std::string();
}

std::string LocaleTimeText(const SystemTime& local) {
  const SYSTEMTIME time = ToWin32(local);
  char text[128];
  int length = ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : std::string();
}

}  // namespace zeltrano
