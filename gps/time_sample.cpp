/*
 * Turns decoded GPS fixes into reference clock samples, at most one per GPS second. Each fix goes
 * through Offer, which holds the first GGA of a second until an RMC brings the date. That
 * two-digit date gets its century and its rollover correction from the build date, and
 * MakeTimeSample then pairs the resulting GPS time with the arrival time of the second's first
 * fix.
 */
#include "gps/time_sample.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zeltrano {
namespace {

// The OLE Automation date of 1 January 1970, 00:00 UTC.
constexpr double kUnixEpochDate = 25569.0;

// Rounds toward negative infinity for a positive divisor, where plain division rounds toward zero:
// -1500 by 1000 gives -2, not -1. This keeps the microseconds within 0 to 999999 for times before
// 1970 too.
int64_t FloorDivide(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return value % divisor < 0 ? quotient - 1 : quotient;
}

int SecondOfDay(const NmeaClock& time) { return time.hour * 3600 + time.minute * 60 + time.second; }

}  // namespace

RefclockSample MakeTimeSample(std::chrono::system_clock::time_point arrival,
                              const DateTimeValue& gpsSecond, double fraction) {
  using std::chrono::nanoseconds;
  int64_t arrivalNs =
      std::chrono::duration_cast<nanoseconds>(arrival.time_since_epoch()).count();
  // The date is a count of days in a double, so a whole second is rarely exact; rounding recovers
  // it.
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

std::optional<DateTimeValue> TrueGpsDate(const DateTimeValue& reported, const DateTimeValue& buildDate) {
  if (!reported.valid() || !buildDate.valid()) return std::nullopt;
  double sinceBuild = reported - buildDate;
  if (sinceBuild >= kGpsRolloverDays) return std::nullopt;
  if (sinceBuild >= 0) return reported;
  if (sinceBuild + kGpsRolloverDays < 0) return std::nullopt;
  DateTimeValue corrected = reported.PlusDays(kGpsRolloverDays);
  if (!corrected.valid()) return std::nullopt;
  return corrected;
}

int YearNearBuild(int yearOfCentury, int buildYear) {
  int year = buildYear - buildYear % 100 + yearOfCentury % 100;
  // The result lies from 50 years before the build year to 49 after it. With 2026, 75 stays 2075,
  // while 76 first gives 2076 and becomes 1976.
  if (year < buildYear - 50) year += 100;
  if (year >= buildYear + 50) year -= 100;
  return year;
}

TimeSampleChoice TimeSampleChooser::Offer(const TimeFix& fix) {
  int second = SecondOfDay(fix.time);
  if (second == decidedSecond_) return {};
  if (!fix.fromRmc) {
    // The first GGA fix of its second waits for that second's RMC.
    if (!heldGga_ || heldGga_->secondOfDay != second) {
      heldGga_ = HeldFix{second, fix.fraction, fix.arrival};
    }
    return {};
  }

  HeldFix first{second, fix.fraction, fix.arrival};
  // Fraction and arrival are taken together from the same sentence, since the offset is the
  // difference between them.
  if (heldGga_ && heldGga_->secondOfDay == second) first = *heldGga_;
  heldGga_.reset();
  // Set before the status is looked at, so an RMC without status "A" also uses up its second.
  decidedSecond_ = second;
  if (!fix.rmcStatusA) return {};

  std::optional<SystemTime> build = buildDate_.ToSystemTime();
  int year = YearNearBuild(fix.date.yearOfCentury, build ? build->year : 2000);
  DateTimeValue reported = DateTimeValue::FromFields(year, fix.date.month, fix.date.day,
                                                     fix.time.hour, fix.time.minute, fix.time.second);
  TimeSampleChoice choice;
  if (std::optional<DateTimeValue> date = TrueGpsDate(reported, buildDate_)) {
    choice.sample = MakeTimeSample(first.arrival, *date, first.fraction);
  } else {
    char text[96];
    // Printed from the raw fields, so a date that does not exist is shown as received.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, fix.date.month, fix.date.day,
                  fix.time.hour, fix.time.minute, fix.time.second);
    choice.refusedDate = text;
  }
  return choice;
}

}  // namespace zeltrano
