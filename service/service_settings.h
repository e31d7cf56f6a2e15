#pragma once

#include <cstdint>

#include "gps/receiver_options.h"

namespace zeltrano {

// The service's four persistent settings, with the values in force while
// the registry holds no usable value.
struct ServiceSettings {
  int32_t comPort = 0;
  int32_t comBaud = 4800;
  int32_t timeSync = 0;  // 1: set the system clock from GPS time
  int32_t dataLog = 0;   // 1: write the three log files

  friend bool operator==(const ServiceSettings&, const ServiceSettings&) = default;
};

// Three further values beside the four, each absent by default, which
// leaves the receiver as the four alone make it (ReceiverOptions):
inline constexpr char kNmeaTalkersValue[] = "NMEA Talkers";    // e.g. "GP GN GL GA GB"
inline constexpr char kNmeaChecksumValue[] = "NMEA Checksum";  // "1": test checksums
inline constexpr char kChronySocketValue[] = "Chrony Socket";  // a socket path

}  // namespace zeltrano
