#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gps/location_record.h"
#include "platform/time/system_time.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The five lines of German text that the status window shows, composed
// from what one paint reads. Texts are CP1252; numbers follow the process's
// C locale (its decimal separator).

// What one paint reads: GetLocation's values and result, a copy of the
// receiver's statusText, and the settings' port and rate.
struct StatusLineValues {
  int32_t status = 0;  // the ReceiverStatus; other values read "Unbekannt"
  LocationRecord location;
  std::string statusText;
  int32_t comPort = 0;
  int32_t comBaud = 0;
};

// Turns the GPS time (UTC) into the text after "GPS Zeit: ": nothing when
// it cannot be turned into local time, otherwise the local date and time
// in the user's form or "Invalid DateTime".
using GpsTimeText = std::function<std::optional<std::string>(const SystemTime& utc)>;

constexpr size_t kStatusLineCount = 5;

// Where line `index` (0 to 4) is drawn in the client area: x = 20 and
// y = 20, 40, 60, 80, 100, the top of the text.
constexpr int kStatusLineX = 20;
constexpr int StatusLineY(size_t index) { return 20 + 20 * static_cast<int>(index); }

// 1: the statusText cut before its last carriage return (unless that is
// its first character); 2: port, rate and connection status; 3: GPS time
// and height; 4: position and its age; 5: accuracy.
std::array<std::string, kStatusLineCount> ComposeStatusLines(const StatusLineValues& values,
                                                             const GpsTimeText& gpsTimeText);

// The five lines of the moment: GetLocation, the statusText and the
// settings as `host` gives them, composed as above. Any thread where the
// host's three calls may be made.
std::array<std::string, kStatusLineCount> ComposeStatusLines(StatusWindowHost& host, const GpsTimeText& gpsTimeText);

// The status word of line 2 for a ReceiverStatus.
std::string_view StatusWord(int32_t status);

}  // namespace zeltrano
