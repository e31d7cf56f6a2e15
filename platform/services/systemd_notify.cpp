#include "platform/services/systemd_notify.h"

#include "platform/services/service_manager.h"

namespace zeltrano {
namespace {

bool IsPausing(uint32_t state) {
  return state == kServicePausePending || state == kServicePaused ||
         state == kServiceContinuePending;
}

bool IsStopping(uint32_t state) {
  return state == kServiceStopPending || state == kServiceStopped;
}

}  // namespace

std::string SystemdStateNotification(uint32_t previous, uint32_t current,
                                     uint64_t monotonicMicroseconds) {
  if (current == previous) return {};
  if (current == kServiceRunning) return "READY=1";
  if (IsStopping(current) && !IsStopping(previous)) return "STOPPING=1";
  if (IsPausing(current) && !IsPausing(previous) && !IsStopping(previous)) {
    return "RELOADING=1\nMONOTONIC_USEC=" + std::to_string(monotonicMicroseconds);
  }
  return {};
}

std::string SystemdStatusNotification(std::string_view utf8Text) {
  std::string message = "STATUS=";
  for (char ch : utf8Text) message += (ch == '\n' || ch == '\r') ? ' ' : ch;
  return message;
}

}  // namespace zeltrano
