/*
 * Converts between calendar fields, OLE dates and a continuous scale of days. Both OLE conversions
 * go through day numbers counted from 1970, shifted by the OLE epoch, and treat the time of day
 * separately because its sign flips before the epoch.
 */
#include "platform/time/ole_date.h"

#include <cmath>

namespace zeltrano {
namespace {

// 30 December 1899, in days from 1 January 1970.
constexpr long kOleEpoch = -25569;
constexpr double kMinDate = -657434.0;  // 1 January 100
constexpr double kMaxDate = 2958465.999994213;  // 31 December 9999, 23:59:59.5

bool IsLeapYear(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(long year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

// Years are taken to start in March, which puts the leap day last, and are grouped in eras of 400
// years or 146097 days. For 1 March 2000 the era is 5 and the day within it 0: 5 * 146097 - 719468
// = 11017.
long DaysFromCivil(long year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  long era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

// H. Hinnant's algorithm.
void CivilFromDays(long days, long& year, unsigned& month, unsigned& day) {
  days += 719468;
  // Division truncates toward zero, so negative days are shifted first to round down.
  long era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  unsigned mp = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// -1.25 (06:00 on the day before the epoch) becomes -1 + 0.25 = -0.75.
double LinearFromVariantTime(double date) {
  if (date >= 0) return date;
  double whole = std::trunc(date);
  return whole + (whole - date);
}

// The inverse: -0.75 has the floor -1 and 0.25 of a day past it, giving -1.25.
double VariantTimeFromLinear(double days) {
  if (days >= 0) return days;
  double whole = std::floor(days);
  return whole - (days - whole);
}

std::optional<double> SystemTimeToVariantTime(const SystemTime& time) {
  if (time.year < 100 || time.year > 9999 || time.month < 1 || time.month > 12 ||
      time.day < 1 || time.day > DaysInMonth(time.year, time.month) || time.hour > 23 ||
      time.minute > 59 || time.second > 59) {
    return std::nullopt;
  }
  double days = static_cast<double>(DaysFromCivil(time.year, time.month, time.day) - kOleEpoch);
  double fraction = (time.hour * 3600.0 + time.minute * 60.0 + time.second) / 86400.0;
  // The fraction moves away from zero on negative days: day -1 at 06:00 is -1.25.
  return days >= 0 ? days + fraction : days - fraction;
}

// The range test is written as a negation so that NaN is refused too.
std::optional<SystemTime> VariantTimeToSystemTime(double date) {
  // Before the epoch the fraction counts forward from the day's midnight,
  // so the first day's times lie between -657434 and -657435.
  if (!(std::trunc(date) >= kMinDate && date <= kMaxDate)) return std::nullopt;
  double whole = std::trunc(date);
  double fraction = std::fabs(date - whole);
  auto seconds = static_cast<long>(std::llround(fraction * 86400.0));
  long days = static_cast<long>(whole);
  // Rounding can reach a full day: 0.999999 is 86399.91 seconds, which becomes 00:00:00 of the
  // next day.
  if (seconds >= 86400) {
    seconds -= 86400;
    days += 1;
  }
  long year;
  unsigned month, day;
  CivilFromDays(days + kOleEpoch, year, month, day);
  // That carry can step from the last day of 9999 into the year 10000.
  if (year < 100 || year > 9999) return std::nullopt;
  SystemTime result;
  result.year = static_cast<uint16_t>(year);
  result.month = static_cast<uint16_t>(month);
  result.day = static_cast<uint16_t>(day);
  long weekday = (days + kOleEpoch + 4) % 7;  // 1 January 1970 was a Thursday.
  result.dayOfWeek = static_cast<uint16_t>(weekday < 0 ? weekday + 7 : weekday);
  result.hour = static_cast<uint16_t>(seconds / 3600);
  result.minute = static_cast<uint16_t>(seconds / 60 % 60);
  result.second = static_cast<uint16_t>(seconds % 60);
  return result;
}

}  // namespace zeltrano
