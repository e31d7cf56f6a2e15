#pragma once

#include <optional>
#include <string>

#include "platform/time/system_time.h"

namespace zeltrano {

// The user's time zone and forms of date and time.

// SystemTimeToTzSpecificLocalTime with the active time zone, for a valid
// `utc` (the caller checks it); none when the zone's rules cannot turn it.
// The day of the week is filled in, the milliseconds kept.
std::optional<SystemTime> UtcToLocalTime(const SystemTime& utc);

// The date and the time of day of `local` in the user's short forms
// (LC_TIME's date and time formats, GetDateFormat and GetTimeFormat), as
// CP1252. `local` is a valid date; its day of the week may be unset.
std::string LocaleDateText(const SystemTime& local);
std::string LocaleTimeText(const SystemTime& local);

}  // namespace zeltrano
