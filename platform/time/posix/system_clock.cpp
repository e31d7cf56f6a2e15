/*
 * Converts between the kernel's count of seconds since 1970 and a UTC calendar date. Now splits
 * the count into whole days and a second of the day, then turns the days into a date; Set goes the
 * opposite way through DaysFromCivil. Neither keeps state, so the object that Default shares
 * carries nothing from one call to the next.
 */
#include "platform/time/system_clock.h"

#include <cerrno>
#include <ctime>

#include "platform/base/win32_error.h"
#include "platform/time/ole_date.h"

namespace zeltrano {
namespace {

class RealtimeClock final : public SystemClock {
 public:
  SystemTime Now() override {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Plain arithmetic rather than gmtime_r: every decoded sentence and
    // every location query reads the clock.
    long days = static_cast<long>(now.tv_sec / 86400);
    long seconds = static_cast<long>(now.tv_sec % 86400);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -1 s
    // gives day 0, second -1, which becomes day -1, 23:59:59.
    if (seconds < 0) {
      seconds += 86400;
      days -= 1;
    }
    long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    long weekday = (days + 4) % 7;  // 1 January 1970 was a Thursday
    SystemTime time;
    time.year = static_cast<uint16_t>(year);
    time.month = static_cast<uint16_t>(month);
    // The remainder is negative for days before 28 December 1969: day -5 gives -1, so 6, a
    // Saturday.
    time.dayOfWeek = static_cast<uint16_t>(weekday < 0 ? weekday + 7 : weekday);
    time.day = static_cast<uint16_t>(day);
    time.hour = static_cast<uint16_t>(seconds / 3600);
    time.minute = static_cast<uint16_t>(seconds / 60 % 60);
    time.second = static_cast<uint16_t>(seconds % 60);
    time.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
    return time;
  }

  bool Set(const SystemTime& time) override {
    if (!SystemTimeToVariantTime(time)) {
      SetLastError(kErrorInvalidParameter);
      return false;
    }
    long days = DaysFromCivil(time.year, time.month, time.day);
    timespec target {};
    target.tv_sec = static_cast<time_t>(days) * 86400 + time.hour * 3600 + time.minute * 60 + time.second;
    // The remainder keeps tv_nsec below one second; clock_settime rejects anything larger.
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
