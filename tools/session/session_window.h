#pragma once

#include <functional>

#include "platform/windows/window_system.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The companion's window of the status window's class: it answers the
// location request 4858 exactly as the service's status window does
// (ui/gps_request.h), with the location that `host` gives. WM_CLOSE ends
// the window and calls `onEnd`.
class SessionWindow final : public WindowProcedure {
 public:
  SessionWindow(WindowSystem& windows, StatusWindowHost& host, std::function<void()> onEnd)
      : windows_(windows), host_(host), onEnd_(std::move(onEnd)) {}

  LResult WindowProc(WindowHandle window, const WindowMessage& message) override;

 private:
  WindowSystem& windows_;
  StatusWindowHost& host_;
  std::function<void()> onEnd_;
};

enum class SessionStart {
  kAnswering,      // the window is made and answers
  kAnotherAnswers, // a window of the class is there already: none is made
  kFailed,         // the window could not be made (GetLastError says why)
};

// Makes the companion's window on this desktop unless a window of the
// status window's class is there already (the service's own, where its
// desktop is the user's, or another companion's), so that exactly one
// window answers. Lets processes of lower rights send it 4858.
SessionStart StartSessionWindow(WindowSystem& windows, SessionWindow& procedure, WindowHandle* made);

}  // namespace zeltrano
