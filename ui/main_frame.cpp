/*
 * Runs the status window: messages come in through WindowProc on the window's thread and are
 * passed to handlers that use the host, the window system and the face. Other threads reach it by
 * posting messages; a picture request also leaves its path and promise under pictureLock_ for that
 * thread to collect. LoadFrame must come first, since the handle in hwnd_ gates showing, timers
 * and posts. Closing runs from the stop notice through the close timer to WM_CLOSE, which clears
 * hwnd_, destroys the window and closes the face.
 */
#include "ui/main_frame.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/base/win32_error.h"
#include "platform/files/replacing_file.h"
#include "ui/gps_request.h"
#include "ui/gps_time_text.h"

namespace zeltrano {

CMainFrame::CMainFrame(StatusWindowHost& host, WindowSystem& windows, GpsTimeText gpsTimeText,
                       FaceMaker makeFace)
    : host_(host),
      windows_(windows),
      gpsTimeText_(gpsTimeText ? std::move(gpsTimeText) : LocalGpsTimeText),
      makeFace_(makeFace ? std::move(makeFace) : FaceMaker(NewStatusWindowFace)) {}

CMainFrame::~CMainFrame() {
  // The exchange sets hwnd_ to 0 before the window is destroyed, so other methods no longer use
  // the handle.
  if (WindowHandle window = hwnd_.exchange(0)) windows_.DestroyWindow(window);
  face_.reset();
}

StatusWindowFace& CMainFrame::Face() {
  // Made on first use; the lines callback holds this, so the face must not outlive the frame.
  if (face_ == nullptr) face_ = makeFace_(host_, [this] { return StatusLines(); });
  return *face_;
}

bool CMainFrame::LoadFrame() {
  if (hwnd_ != 0) return true;
  WindowHandle window = windows_.CreateWindow(kClassName, *this);
  if (window == 0) return false;
  // Other users' programs may ask for the location, and for nothing else.
  windows_.AllowMessageFromOtherUsers(window, kGpsRequestMessage);
  hwnd_ = window;
  return true;
}

bool CMainFrame::ShowWindow() {
  WindowHandle window = hwnd_;
  if (window == 0 || !Face().Show(window)) return false;
  refreshNeeded_ = Face().NeedsRefresh();
  return true;
}

int CMainFrame::RunMessageLoop() { return Face().RunMessageLoop(); }

bool CMainFrame::ArmRefreshTimer() {
  WindowHandle window = hwnd_;
  if (window == 0) return false;
  // Without a need for refresh this succeeds and sets no timer; the flag is true until ShowWindow
  // asks the face.
  return !refreshNeeded_ || windows_.SetTimer(window, kRefreshTimer, kRefreshPeriod);
}

bool CMainFrame::KillRefreshTimer() {
  WindowHandle window = hwnd_;
  if (window == 0) return false;
  return !refreshNeeded_ || windows_.KillTimer(window, kRefreshTimer);
}

bool CMainFrame::PostStopNotice() {
  WindowHandle window = hwnd_;
  return window != 0 && windows_.PostMessage(window, kStopNotice, 0, 0);
}

bool CMainFrame::PostSaveImage(const std::string& path) {
  {
    // Path and promise change together under the lock. Clearing the promise drops that of a
    // SaveImageAndWait still waiting to be served, which then returns its timeout code early.
    std::lock_guard<std::mutex> guard(pictureLock_);
    picturePath_ = path;
    pictureResult_.reset();
  }
  WindowHandle window = hwnd_;
  return window != 0 && windows_.PostMessage(window, kSaveImageNotice, 0, 0);
}

uint32_t CMainFrame::SaveImageAndWait(const std::string& path, std::chrono::milliseconds timeout) {
  auto result = std::make_shared<std::promise<uint32_t>>();
  std::future<uint32_t> answer = result->get_future();
  {
    std::lock_guard<std::mutex> guard(pictureLock_);
    picturePath_ = path;
    pictureResult_ = result;
  }
  result.reset();  // the window's thread holds the only promise
  WindowHandle window = hwnd_;
  if (window == 0 || !windows_.PostMessage(window, kSaveImageNotice, 0, 0)) return kErrorInvalidHandle;
  // After a timeout the promise lives on in pictureResult_ or in the handler, so a late set_value
  // stays valid.
  if (answer.wait_for(timeout) != std::future_status::ready) return kErrorServiceRequestTimeout;
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // A later request took this one's place, or the window went away.
    return kErrorServiceRequestTimeout;
  }
}

LResult CMainFrame::WindowProc(WindowHandle, const WindowMessage& message) {
  switch (message.message) {
    case kStopNotice:
      OnStopNotice();
      return 1;
    case kGpsRequestMessage:
      return OnGpsRequest(message.wParam, message.lParam);
    case kWmTimer:
      OnTimer(static_cast<uintptr_t>(message.wParam));
      return 0;
    case kWmClose:
      OnClose();
      return 0;
    case kSaveImageNotice: {
      std::string path;
      std::shared_ptr<std::promise<uint32_t>> result;
      {
        // Swapping empties both fields: if two requests come before the first notice is handled,
        // that notice writes the later path, and the second finds none and returns 0.
        std::lock_guard<std::mutex> guard(pictureLock_);
        path.swap(picturePath_);
        result.swap(pictureResult_);
      }
      if (path.empty()) return 0;
      const bool saved = SaveImage(path);
      // Kept now, since printf and fflush may change errno.
      const int error = errno;
      if (!saved) {
        // A line on the service's output (its journal under systemd); the
        // picture that stood there before stays.
        std::printf("Status window picture '%s': writing failed: %s.\n", path.c_str(),
                    error != 0 ? std::strerror(error) : "no picture could be drawn");
        std::fflush(stdout);
      }
      if (result) {
        result->set_value(saved ? kErrorSuccess
                                : error != 0 ? Win32ErrorFromErrno(error) : kErrorGenFailure);
      }
      return saved ? 1 : 0;
    }
    default:
      return 0;
  }
}

LResult CMainFrame::OnGpsRequest(WParam wParam, LParam lParam) {
  return AnswerGpsRequest(windows_, hwnd_, host_, wParam, lParam);
}

// Waits on this thread until the service reports itself stopped, then
// closes the window 100 ms later. The window neither paints nor answers
// requests meanwhile (at most about 2.6 s).
void CMainFrame::OnStopNotice() {
  std::optional<uint32_t> state = host_.QueryServiceState();
  if (!state) return;
  for (int poll = 0; *state != kServiceStopped; ++poll) {
    // After the first query come up to 256 more, 10 ms apart, about 2.56 s of sleep; then the
    // handler gives up and the window stays open.
    if (poll == kStopPolls) return;
    // A failed query keeps the last known state, so polling goes on.
    if (std::optional<uint32_t> again = host_.QueryServiceState()) state = again;
    if (*state != kServiceStopped) std::this_thread::sleep_for(kStopPollInterval);
  }
  // The process ends after a stop, whatever the timer call returns: a
  // refused close timer closes the window at once.
  WindowHandle window = hwnd_;
  if (window != 0 && !windows_.SetTimer(window, kCloseTimer, kClosePeriod)) CloseSoon(window);
}

void CMainFrame::CloseSoon(WindowHandle window) {
  if (!windows_.PostMessage(window, kWmClose, 0, 0)) OnClose();
}

void CMainFrame::OnTimer(uintptr_t id) {
  WindowHandle window = hwnd_;
  if (id == kRefreshTimer) {
    Face().Redraw();
  } else if (id == kCloseTimer && window != 0) {
    // The timer would fire again every 100 ms; one close is enough.
    windows_.KillTimer(window, kCloseTimer);
    CloseSoon(window);
  }
}

// WM_CLOSE: the window ends, and with the main window the message loop.
void CMainFrame::OnClose() {
  // A second call finds 0 and does not destroy the window again.
  if (WindowHandle window = hwnd_.exchange(0)) windows_.DestroyWindow(window);
  Face().Close();
}

std::array<std::string, kStatusLineCount> CMainFrame::StatusLines() {
  return ComposeStatusLines(host_, gpsTimeText_);
}

bool CMainFrame::SaveImage(const std::string& path) {
  const std::string png = Face().PngImage();
  if (png.empty()) {
    // Zero marks that no picture could be drawn, which WindowProc reports as kErrorGenFailure,
    // apart from a failed write's own errno.
    errno = 0;
    return false;
  }
  return WriteReplacingFile(path, png);
}

}  // namespace zeltrano
