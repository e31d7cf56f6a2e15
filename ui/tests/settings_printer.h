#pragma once

#include <ostream>

#include "service/service_settings.h"

namespace zeltrano {

// Failing expectations show the four settings by name.
inline void PrintTo(const ServiceSettings& settings, std::ostream* out) {
  *out << "{comPort " << settings.comPort << ", comBaud " << settings.comBaud << ", timeSync "
       << settings.timeSync << ", dataLog " << settings.dataLog << "}";
}

}  // namespace zeltrano
