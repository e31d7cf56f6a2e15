/*
 * Builds the status text in order of precedence: a run state other than running decides it alone,
 * then a port note, and only then the receiver's status.
 */
#include "service/status_line.h"

#include <cmath>

#include "platform/base/format.h"
#include "service/run_state.h"

namespace zeltrano {

std::string ServiceStatusLine(int32_t runState, ReceiverStatus status, const LocationRecord& record,
                              std::string_view portNote) {
  switch (runState) {
    case RunStatePaused: return "Paused";
    case RunStateStopped: return "Stopping";
    case RunStateIdle: return "Starting";
    default: break;
  }
  std::string line = "Running; ";
  // Copied because trimming works in place. A note of nothing but white space becomes empty and
  // counts as none.
  std::string problem(portNote);
  TrimTrailingWhiteSpace(problem);
  if (!problem.empty()) return line + problem;
  switch (status) {
    case kPositionValid: {
      // Rounding down first keeps "%.0f" from rounding up: 2.9 s shows as 2. A negative age shows
      // as 0.
      double age = record.positionAge < 0 ? 0 : std::floor(record.positionAge);
      // The letter replaces the sign: longitude -11.5167 prints as "11.51670 W".
      return line + StringPrintf("fix %.5f %c %.5f %c, %.0f s old", std::fabs(record.latitude),
                                 record.latitude < 0 ? 'S' : 'N', std::fabs(record.longitude),
                                 record.longitude < 0 ? 'W' : 'E', age);
    }
    case kPositionInvalid: return line + "no fix";
    case kNoConnection: break;
  }
  return line + "receiver silent";
}

}  // namespace zeltrano
