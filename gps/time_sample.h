#pragma once

#include <chrono>

#include "gps/date_time_value.h"
#include "platform/time/refclock_socket.h"

namespace zeltrano {

// The sample that says: the sentence whose first byte was taken off the
// port at `arrival` (system clock) carried the GPS time `gpsSecond` plus
// `fraction` seconds. Its time is `arrival`, its offset the GPS time minus
// `arrival` (negative by the receiver's delay: the GPS time is that of the
// start of the second, the sentence comes after it). `gpsSecond` must be
// valid.
RefclockSample MakeTimeSample(std::chrono::system_clock::time_point arrival,
                              const DateTimeValue& gpsSecond, double fraction);

}  // namespace zeltrano
