#pragma once

#include <cstdint>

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

}  // namespace zeltrano
