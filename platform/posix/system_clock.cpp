/*
 * Reads and sets the system's real-time clock in UTC, converting between the kernel's seconds and
 * calendar fields. One stateless object serves all callers.
 */
#include "platform/system_clock.h"

#include <cerrno>
#include <ctime>

#include "platform/ole_date.h"
#include "platform/win32_error.h"

namespace zeltrano {
namespace {

class RealtimeClock final : public SystemClock {
 public:
  SystemTime Now() override {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    tm fields {};
    gmtime_r(&now.tv_sec, &fields);
    SystemTime time;
    time.year = static_cast<uint16_t>(fields.tm_year + 1900);
    time.month = static_cast<uint16_t>(fields.tm_mon + 1);
    time.dayOfWeek = static_cast<uint16_t>(fields.tm_wday);
    time.day = static_cast<uint16_t>(fields.tm_mday);
    time.hour = static_cast<uint16_t>(fields.tm_hour);
    time.minute = static_cast<uint16_t>(fields.tm_min);
    time.second = static_cast<uint16_t>(fields.tm_sec);
    // Truncates rather than rounds: 999999999 ns gives 999, so the value cannot reach 1000.
    time.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
  }

  bool Set(const SystemTime& time) override {
    // The conversion serves purely as a range check, before any arithmetic on the fields.
    if (!SystemTimeToVariantTime(time)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    long days = DaysFromCivil(time.year, time.month, time.day);
    timespec target {};
    // With `days` 1 and a time of 01:00:00 this gives 86400 + 3600 = 90000. The arithmetic here
    // does not use dayOfWeek.
    target.tv_sec = static_cast<time_t>(days) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
    target.tv_nsec = static_cast<long>(time.milliseconds % 1000) * 1000000;
    if (clock_settime(CLOCK_REALTIME, &target) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }
};

}  // namespace

SystemClock& SystemClock::Default() {
  static RealtimeClock clock;
  return clock;
}

}  // namespace zeltrano
