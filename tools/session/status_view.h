#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/windows/window_system.h"
#include "service/status_lines_reply.h"
#include "ui/status_window_face.h"

namespace zeltrano {

// The status view: a window of its own class that shows the five lines of
// the service's status window, asked from the command pipe
// ("GetStatusLines") at each refresh, every kStatusViewRefresh.
constexpr char kStatusViewClass[] = "Zeltrano:SessionStatus";
constexpr std::chrono::milliseconds kStatusViewRefresh{500};
constexpr uintptr_t kStatusViewTimer = 101;
// Line 1 while the service does not answer.
constexpr char kServiceUnreachableText[] = "Der Dienst Zeltrano antwortet nicht.";

// The lines to show for what the pipe answered: its lines, or, when it gave
// none, the lines of a receiver before any sentence without connection,
// with kServiceUnreachableText as line 1.
StatusLinesText StatusViewLines(const std::optional<StatusLinesText>& asked);

// The view's window procedure: timer kStatusViewTimer redraws the face,
// WM_CLOSE closes it and ends the window.
class StatusView final : public WindowProcedure {
 public:
  StatusView(WindowSystem& windows, std::function<StatusWindowFace*()> face)
      : windows_(windows), face_(std::move(face)) {}

  LResult WindowProc(WindowHandle window, const WindowMessage& message) override;

 private:
  WindowSystem& windows_;
  std::function<StatusWindowFace*()> face_;
};

}  // namespace zeltrano
