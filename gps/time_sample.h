#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "gps/date_time_value.h"
#include "gps/nmea_reading.h"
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

// GPS week numbers count modulo 1024: a receiver whose firmware resolves
// them wrongly reports dates whole periods of 1024 weeks too early.
inline constexpr double kGpsRolloverDays = 1024 * 7;

// The true date that a date a receiver reported stands for, judged by the
// program's build date: a date within the 1024 weeks from the build date
// on is taken as it is; one within the 1024 weeks before the build date is
// a rollover and moved forward by 1024 weeks; any other date (invalid, a
// period or more before the build date, or 1024 weeks or more after it)
// stands for none.
std::optional<DateTimeValue> TrueGpsDate(const DateTimeValue& reported, const DateTimeValue& buildDate);

// The year, of the century nearest to `buildYear`, whose last two digits
// are `yearOfCentury` (the year of an NMEA date).
int YearNearBuild(int yearOfCentury, int buildYear);

// A decoded fix as the time samples see it.
struct TimeFix {
  bool fromRmc = false;  // an $..RMC, else an $..GGA with a fix
  bool rmcStatusA = false;  // for an $..RMC: its status is "A"
  NmeaClock time;  // the sentence's time of day
  double fraction = 0;  // the fraction of its second
  NmeaDate date;  // for an $..RMC: its date
  std::chrono::system_clock::time_point arrival;  // when its first byte came
};

// What one fix brings about: a sample to send, or the date of a sample
// refused ("YYYY-MM-DD hh:mm:ss" as the receiver gave it), or nothing.
struct TimeSampleChoice {
  std::optional<RefclockSample> sample;
  std::optional<std::string> refusedDate;
};

// Chooses, fix by fix, the samples of one opening of the port: at most one
// per GPS second, and only with a date that an $..RMC with status "A" of
// that same second gave, made true by TrueGpsDate. The sample is stamped
// with the first fix of its second: an RMC that comes first stamps its
// own; a GGA that comes first (it has no date) is held until its second's
// RMC, whose date it then takes, and is dropped when the RMC has no fix or
// a fix of another second comes first.
class TimeSampleChooser {
 public:
  explicit TimeSampleChooser(DateTimeValue buildDate) : buildDate_(buildDate) {}

  TimeSampleChoice Offer(const TimeFix& fix);

  const DateTimeValue& buildDate() const { return buildDate_; }

 private:
  struct HeldFix {
    int secondOfDay;
    double fraction;
    std::chrono::system_clock::time_point arrival;
  };

  DateTimeValue buildDate_;
  int decidedSecond_ = -1;  // second of the day whose sample is done with
  std::optional<HeldFix> heldGga_;
};

}  // namespace zeltrano
