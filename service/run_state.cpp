/*
 * Turns a service control code into an operation, then picks the state to report from that
 * operation and its outcome, so both functions share one mapping.
 */
#include "service/run_state.h"

#include "platform/services/service_manager.h"

namespace zeltrano {

ControlOperation OperationForControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop: return ControlOperation::kStop;
    case kServiceControlPause: return ControlOperation::kPause;
    case kServiceControlContinue: return ControlOperation::kStart;
    default: return ControlOperation::kNone;
  }
}

uint32_t StateAfterControl(uint32_t control, bool succeeded, uint32_t current) {
  switch (OperationForControl(control)) {
    case ControlOperation::kStop: return succeeded ? kServiceStopped : kServiceStopPending;
    case ControlOperation::kPause: return succeeded ? kServicePaused : kServicePausePending;
    // A continue maps to kStart, so on failure it reports kServiceContinuePending.
    case ControlOperation::kStart: return succeeded ? kServiceRunning : kServiceContinuePending;
    case ControlOperation::kNone: break;
  }
  return current;
}

}  // namespace zeltrano
