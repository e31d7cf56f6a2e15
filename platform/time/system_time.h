#pragma once

#include <cstdint>

namespace zeltrano {

// A calendar date and time of day in the layout of Win32's SYSTEMTIME:
// eight unsigned 16-bit words. dayOfWeek counts from 0 = Sunday.
struct SystemTime {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t dayOfWeek = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t milliseconds = 0;

  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

}  // namespace zeltrano
