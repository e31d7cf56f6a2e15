/*
 * Copies a time between the program's structure and Win32's, field by field in either direction.
 * Nothing is checked or adjusted, so out-of-range values pass through and a trip there and back
 * returns the same time. Because fields are matched by name, the copies do not rely on the two
 * layouts agreeing.
 */
#pragma once

#include "platform/base/win32/windows_api.h"
#include "platform/time/system_time.h"

namespace zeltrano {

// SYSTEMTIME and SystemTime hold the same eight words in the same order.
static_assert(sizeof(SYSTEMTIME) == sizeof(SystemTime));

inline SYSTEMTIME ToWin32SystemTime(const SystemTime& time) {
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

inline SystemTime FromWin32SystemTime(const SYSTEMTIME& time) {
  SystemTime result;
  result.year = time.wYear;
  result.month = time.wMonth;
  result.dayOfWeek = time.wDayOfWeek;
  result.day = time.wDay;
  result.hour = time.wHour;
  result.minute = time.wMinute;
  result.second = time.wSecond;
  result.milliseconds = time.wMilliseconds;
  return result;
}

}  // namespace zeltrano
