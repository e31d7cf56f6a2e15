#pragma once

#include "platform/windows/window_system.h"
#include "ui/gps_request.h"
#include "ui/status_window_host.h"

namespace zeltrano {
namespace testing {

// A status window that is on the desktop already: it gives the location
// request's answer from `host`, and nothing else.
class StatusWindowStandIn final : public WindowProcedure {
 public:
  explicit StatusWindowStandIn(StatusWindowHost& host) : host_(host) {}

  LResult WindowProc(WindowHandle window, const WindowMessage& message) override {
    if (message.message != kGpsRequestMessage) return 0;
    return AnswerGpsRequest(WindowSystem::Default(), window, host_, message.wParam, message.lParam);
  }

 private:
  StatusWindowHost& host_;
};

}  // namespace testing
}  // namespace zeltrano
