/*
 * Answers location requests through a window that is made only where none of its class is found,
 * and destroys it on WM_CLOSE.
 */
#include "tools/session/session_window.h"

#include "ui/gps_request.h"

namespace zeltrano {

LResult SessionWindow::WindowProc(WindowHandle window, const WindowMessage& message) {
  if (message.message == kGpsRequestMessage) {
    return AnswerGpsRequest(windows_, window, host_, message.wParam, message.lParam);
  }
  if (message.message == kWmClose) {
    windows_.DestroyWindow(window);
    if (onEnd_) onEnd_();
  }
  return 0;
}

SessionStart StartSessionWindow(WindowSystem& windows, SessionWindow& procedure, WindowHandle* made) {
  *made = 0;
  // Must come before the creation, since afterwards the search could find the window just made.
  if (windows.FindWindow(kStatusWindowClass) != 0) return SessionStart::kAnotherAnswers;
  const WindowHandle window = windows.CreateWindow(kStatusWindowClass, procedure);
  if (window == 0) return SessionStart::kFailed;
  // Permission is given per window, so it can only follow the creation.
  windows.AllowMessageFromOtherUsers(window, kGpsRequestMessage);
  *made = window;
  return SessionStart::kAnswering;
}

}  // namespace zeltrano
