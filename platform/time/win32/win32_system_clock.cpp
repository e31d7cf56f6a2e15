/*
 * Reads and sets the Windows system clock in UTC, translating between SystemTime and SYSTEMTIME on
 * the way. Set turns down a date that does not convert before Windows sees it; that case and a
 * refusal by Windows both leave through Fail, each with its own error code.
 */
#include "platform/time/system_clock.h"

#include "platform/base/win32/windows_api.h"
#include "platform/base/win32_error.h"
#include "platform/time/ole_date.h"
#include "platform/time/win32/win32_system_time.h"

namespace zeltrano {
namespace {

class Win32Clock final : public SystemClock {
 public:
  SystemTime Now() override {
    SYSTEMTIME now {};
    ::GetSystemTime(&now);
    return FromWin32SystemTime(now);
  }

  bool Set(const SystemTime& time) override {
    if (!SystemTimeToVariantTime(time)) return Fail(kErrorInvalidParameter);
    // SetSystemTime ignores the day of the week.
    SYSTEMTIME target = ToWin32SystemTime(time);
    target.wDayOfWeek = 0;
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
