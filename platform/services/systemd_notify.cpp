/*
 * Turns service state changes into systemd messages and checks messages against the small set a
 * service may send. The state function compares groups of states, so a move within the pausing or
 * stopping group yields nothing.
 */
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
  // A pause reported after stopping began announces no reload.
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

// Checks line by line. A trailing newline leaves an empty last line, which is refused: "READY=1\n"
// gives false.
bool IsServiceNotification(std::string_view message) {
  if (message.empty()) return false;
  while (true) {
    size_t end = message.find('\n');
    std::string_view line = message.substr(0, end);
    // 15 is the length of "MONOTONIC_USEC=", so at least one digit must follow it.
    const bool known = line == "READY=1" || line == "RELOADING=1" || line == "STOPPING=1" ||
                       line.starts_with("STATUS=") ||
                       (line.starts_with("MONOTONIC_USEC=") && line.size() > 15 &&
                        line.find_first_not_of("0123456789", 15) == std::string_view::npos);
    if (!known) return false;
    if (end == std::string_view::npos) return true;
    message.remove_prefix(end + 1);
  }
}

}  // namespace zeltrano
