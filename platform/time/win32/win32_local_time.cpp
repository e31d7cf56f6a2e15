/*
 * Moves a UTC time into the machine's time zone and words dates and times by the user's regional
 * settings. A failed conversion yields nullopt, a failed formatting an empty string.
 */
#include "platform/base/win32/windows_api.h"
#include "platform/time/local_time.h"
#include "platform/time/win32/win32_system_time.h"

namespace zeltrano {

std::optional<SystemTime> UtcToLocalTime(const SystemTime& utc) {
  const SYSTEMTIME in = ToWin32SystemTime(utc);
  SYSTEMTIME out{};
  // The null zone stands for the one currently active on the machine.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &in, &out)) return std::nullopt;
  SystemTime result = FromWin32SystemTime(out);
  result.milliseconds = utc.milliseconds;
  return result;
}

// The ANSI code page of a Western system is CP1252, so the texts need no
// conversion.
std::string LocaleDateText(const SystemTime& local) {
  const SYSTEMTIME time = ToWin32SystemTime(local);
  char text[128];
  int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, sizeof text);
  // The returned length counts the terminating null: "12/15/2026" gives 11, of which 10 are kept.
  // Zero means failure.
  return length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : std::string();
}

std::string LocaleTimeText(const SystemTime& local) {
  const SYSTEMTIME time = ToWin32SystemTime(local);
  char text[128];
  int length = ::GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, nullptr, text, sizeof text);
  return length > 0 ? std::string(text, static_cast<size_t>(length - 1)) : std::string();
}

}  // namespace zeltrano
