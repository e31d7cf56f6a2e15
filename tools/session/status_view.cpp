/*
 * Chooses between the service's own lines and lines composed here from default values, and drives
 * a face from its window's timer and close messages.
 */
#include "tools/session/status_view.h"

#include "tools/session/session_host.h"
#include "ui/gps_time_text.h"
#include "ui/status_lines.h"

namespace zeltrano {

static_assert(kStatusLinesInReply == kStatusLineCount);

StatusLinesText StatusViewLines(const std::optional<StatusLinesText>& asked) {
  if (asked) return *asked;
  StatusLineValues values;
  values.status = kNoConnection;
  values.location = RecordBeforeAnySentence();
  values.statusText = kServiceUnreachableText;
  return ComposeStatusLines(values, LocalGpsTimeText);
}

LResult StatusView::WindowProc(WindowHandle window, const WindowMessage& message) {
  // The face is fetched anew for each message and may be null; WM_CLOSE then still destroys the
  // window.
  StatusWindowFace* face = face_();
  if (message.message == kWmTimer && message.wParam == kStatusViewTimer) {
    if (face != nullptr) face->Redraw();
  } else if (message.message == kWmClose) {
    if (face != nullptr) face->Close();
    windows_.DestroyWindow(window);
  }
  return 0;
}

}  // namespace zeltrano
