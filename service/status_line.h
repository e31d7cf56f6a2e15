#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gps/location_record.h"

namespace zeltrano {

// The short line that systemd shows as the service's status (STATUS=):
// its state, then the receiver's: the fix with its position and age, no
// fix, silence, or a note on the port (why it could not be opened, or that
// it waits for the receiver's first sentence).
//   "Running; fix 48.11730 N 11.51670 E, 2 s old"
//   "Running; no fix"
//   "Running; receiver silent"
//   "Running; Com Port: <the system's reason>"
//   "Paused"
// `runState` is a RunState, `portNote` the note on the port in UTF-8, or
// empty.
std::string ServiceStatusLine(int32_t runState, ReceiverStatus status, const LocationRecord& record,
                              std::string_view portNote);

}  // namespace zeltrano
