#pragma once

#include <optional>

#include "platform/time/system_time.h"

namespace zeltrano {

// OLE Automation dates (SystemTimeToVariantTime, VariantTimeToSystemTime):
// a double counting days since 30 December 1899 00:00, its fraction the
// time of day. Before that day the integer part is negative and the
// fraction still counts forward from midnight (-1.25 is 29 December 1899,
// 06:00). Valid for the years 100 to 9999.

// The date of `time` (milliseconds ignored); none unless the fields name a
// real calendar date of the years 100 to 9999 and a time of day.
std::optional<double> SystemTimeToVariantTime(const SystemTime& time);

// The calendar fields of `date`, rounded to the whole second, day of week
// filled in, milliseconds 0; none outside the years 100 to 9999.
std::optional<SystemTime> VariantTimeToSystemTime(double date);

// Dates on a continuous scale of days, so that differences and sums are
// plain arithmetic (they differ from the OLE value only before 1899).
double LinearFromVariantTime(double date);
double VariantTimeFromLinear(double days);

// Days from 1 January 1970 to the given civil date (proleptic Gregorian),
// and back.
long DaysFromCivil(long year, unsigned month, unsigned day);
void CivilFromDays(long days, long& year, unsigned& month, unsigned& day);

}  // namespace zeltrano
