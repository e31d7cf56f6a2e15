#include "gps/time_sample.h"

#include <cmath>
#include <cstdint>

namespace zeltrano {
namespace {

// The OLE Automation date of 1 January 1970, 00:00 UTC.
constexpr double kUnixEpochDate = 25569.0;

int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return value % divisor < 0 ? quotient - 1 : quotient;
}

}  // namespace

RefclockSample MakeTimeSample(std::chrono::system_clock::time_point arrival,
                              const DateTimeValue& gpsSecond, double fraction) {
  using std::chrono::nanoseconds;
  int64_t arrivalNs =
      std::chrono::duration_cast<nanoseconds>(arrival.time_since_epoch()).count();
  int64_t gpsSeconds = std::llround((gpsSecond.date() - kUnixEpochDate) * 86400.0);
  int64_t gpsNs = gpsSeconds * 1'000'000'000 + std::llround(fraction * 1e9);

  RefclockSample sample;
  int64_t arrivalUs = FloorDivide(arrivalNs, 1000);
  sample.seconds = FloorDivide(arrivalUs, 1'000'000);
  sample.microseconds = arrivalUs - sample.seconds * 1'000'000;
  // Measured from the time the sample states, to the microsecond.
  sample.offset = static_cast<double>(gpsNs - arrivalUs * 1000) / 1e9;
  return sample;
}

}  // namespace zeltrano
