#include "platform/time/system_clock.h"

#include "platform/base/win32/windows_api.h"
#include "platform/base/win32_error.h"
#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

// SYSTEMTIME and SystemTime hold the same eight words in the same order.
static_assert(sizeof(SYSTEMTIME) == sizeof(SystemTime));

class Win32Clock final : public SystemClock {
 public:
  SystemTime Now() override {
    SYSTEMTIME now {};
    ::GetSystemTime(&now);
    SystemTime time;
    time.year = now.wYear;
    time.month = now.wMonth;
    time.dayOfWeek = now.wDayOfWeek;
    time.day = now.wDay;
    time.hour = now.wHour;
    time.minute = now.wMinute;
    time.second = now.wSecond;
    time.milliseconds = now.wMilliseconds;
    return time;
  }

  bool Set(const SystemTime& time) override {
    if (!SystemTimeToVariantTime(time)) return Fail(kErrorInvalidParameter);
    SYSTEMTIME target {};
    target.wYear = time.year;
    target.wMonth = time.month;
    target.wDay = time.day;
    target.wHour = time.hour;
    target.wMinute = time.minute;
    target.wSecond = time.second;
    target.wMilliseconds = time.milliseconds;
    if (!::SetSystemTime(&target)) return Fail(::GetLastError());
    return true;
  }
};

}  // namespace

SystemClock& SystemClock::Default() {
  static Win32Clock clock;
  return clock;
}

}  // namespace zeltrano
