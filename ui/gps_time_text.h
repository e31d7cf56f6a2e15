#pragma once

#include <optional>
#include <string>

#include "platform/time/system_time.h"

namespace zeltrano {

// The GPS time as the status window shows it: turned into local time by
// the user's time zone, then into text in the user's forms of date and
// time (platform/time/local_time.h), as the OLE date-to-text conversion
// does with the user's locale.

// SystemTimeToTzSpecificLocalTime with the active time zone: none unless
// `utc` is a valid time (years 1601 to 30827, a real day of its month, a
// time of day, milliseconds below 1000). The day of the week is filled in
// and the milliseconds kept.
std::optional<SystemTime> LocalTimeFromUtc(const SystemTime& utc);

// The text of a date-time value: the date and the time in the user's short
// forms, separated by a blank; the date alone when the time
// is midnight, the time alone on 30 December 1899 (day 0). "Invalid
// DateTime" when `local` is no date of the years 100 to 9999. CP1252.
std::string DateTimeText(const SystemTime& local);

// Both steps: the GpsTimeText of the status lines.
std::optional<std::string> LocalGpsTimeText(const SystemTime& utc);

}  // namespace zeltrano
