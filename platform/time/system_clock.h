#pragma once

#include "platform/time/system_time.h"

namespace zeltrano {

// The machine's UTC clock (GetSystemTime, SetSystemTime).
class SystemClock {
 public:
  virtual ~SystemClock() = default;

  // The current UTC date and time, day of week and milliseconds filled in.
  virtual SystemTime Now() = 0;

  // Sets the clock to `time` (its day of week is ignored). Returns false,
  // with the reason in GetLastError(), when the system refuses (for
  // example without the right to set the clock).
  virtual bool Set(const SystemTime& time) = 0;

  // The real clock: clock_gettime and clock_settime on CLOCK_REALTIME.
  static SystemClock& Default();
};

}  // namespace zeltrano
