#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/object.h"
#include "platform/windows/window_system.h"
#include "ui/gps_request.h"
#include "ui/status_lines.h"
#include "ui/status_window_face.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The status window: a frame of fixed size with the menu "&Datei" that
// shows the receiver's five status lines. It is also the window of class
// "GPS:RaRoridOved?" that client programs reach with the location request
// 4858. The user cannot close it; it closes itself once the service has
// stopped (the stop notice, then timer 113).
//
// Threads: the object lives on the main thread, which runs its handlers.
// ArmRefreshTimer, KillRefreshTimer, PostStopNotice and PostSaveImage may
// be called from any thread (the service threads use them). What the user
// sees of the window is its face (status_window_face.h); without a display
// the window answers all the same.
class CMainFrame : public CObject, private WindowProcedure {
 public:
  static constexpr const char* kClassName = kStatusWindowClass;
  static constexpr char kCaption[] = "Zeltrano";
  static constexpr int kWidth = 600;  // outer size, frame included
  static constexpr int kHeight = 190;

  static constexpr uint32_t kStopNotice = kWmUser + 17;  // 0x411
  static constexpr uintptr_t kRefreshTimer = 101;
  static constexpr std::chrono::milliseconds kRefreshPeriod{500};
  static constexpr uintptr_t kCloseTimer = 113;
  static constexpr std::chrono::milliseconds kClosePeriod{100};

  // The stop notice waits for SERVICE_STOPPED, querying at most this many
  // more times this far apart after the first query.
  static constexpr uint32_t kServiceStopped = 1;
  static constexpr int kStopPolls = 256;
  static constexpr std::chrono::milliseconds kStopPollInterval{10};

  // Menu commands, handled by the host.
  static constexpr int kSettingsCommand = 32771;  // "&Einstellungen"
  static constexpr int kExitCommand = 57665;      // "&Beenden"
  static constexpr char kExitCommandText[] =
      "Since this is a System Service, you can't exit the Window.\n"
      "Use 'net stop zeltrano' or the Service Manager instead...";

  // Makes the frame's face; NewStatusWindowFace by default.
  using FaceMaker = std::function<std::unique_ptr<StatusWindowFace>(StatusWindowHost&, StatusWindowFace::Lines)>;

  // The private message that asks the window's thread for a picture.
  static constexpr uint32_t kSaveImageNotice = kWmUser + 18;

  explicit CMainFrame(StatusWindowHost& host, WindowSystem& windows = WindowSystem::Default(),
                      GpsTimeText gpsTimeText = nullptr, FaceMaker makeFace = nullptr);
  ~CMainFrame() override;

  // Makes the window reachable under kClassName. False when that fails;
  // the window is then of no use.
  bool LoadFrame();

  // Shows the window with its frame (the face's Show); false when the face
  // cannot be made.
  bool ShowWindow();

  // Serves the main thread until the window has closed; returns the loop's
  // exit code. Main thread.
  int RunMessageLoop();

  // The window's handle; 0 before LoadFrame and after the window closed.
  WindowHandle GetSafeHwnd() const { return hwnd_.load(); }

  // Timer 101 (500 ms, repaint; idle where the face needs no refresh, as
  // nobody sees the window) and the stop notice 0x411; any thread.
  // False when the window is not (or no longer) there.
  bool ArmRefreshTimer();
  bool KillRefreshTimer();
  bool PostStopNotice();

  // The location request 4858 from the client window `wParam`.
  LResult OnGpsRequest(WParam wParam, LParam lParam);

  // The five lines as a paint now draws them.
  std::array<std::string, kStatusLineCount> StatusLines();

  // Writes the window's current image, menu bar and client area, to a PNG
  // file at `path`, which it replaces as a whole (WriteReplacingFile: a
  // link or a FIFO there is replaced, never written through, and nothing
  // waits). False when it cannot be written, with errno telling why (0: no
  // picture could be drawn); the file is then as it was. Main thread. The
  // posted notice also says a failure on the service's output.
  bool SaveImage(const std::string& path);

  // Asks the window's thread to write the picture to `path` when it gets
  // to it; any thread. False when the window is not there.
  bool PostSaveImage(const std::string& path);

  // Asks the window's thread to write the picture to `path` and waits up
  // to `timeout` for it; any thread but the window's. Returns
  // ERROR_SUCCESS (0) once written, else the Win32 code of the failure:
  // the write's own (ERROR_DISK_FULL for a full disk; ERROR_GEN_FAILURE
  // when no picture could be drawn), ERROR_INVALID_HANDLE when the window
  // is not there, ERROR_SERVICE_REQUEST_TIMEOUT when its thread did not
  // answer in time (the picture may still be written later).
  uint32_t SaveImageAndWait(const std::string& path, std::chrono::milliseconds timeout);

 private:
  LResult WindowProc(WindowHandle window, const WindowMessage& message) override;
  void OnStopNotice();
  void OnTimer(uintptr_t id);
  void OnClose();
  // Posts WM_CLOSE to the window, or closes it here when the post fails.
  void CloseSoon(WindowHandle window);
  StatusWindowFace& Face();

  StatusWindowHost& host_;
  WindowSystem& windows_;
  GpsTimeText gpsTimeText_;
  FaceMaker makeFace_;
  std::unique_ptr<StatusWindowFace> face_;
  std::atomic<WindowHandle> hwnd_ = 0;
  std::atomic<bool> refreshNeeded_ = true;  // the face's, once shown
  std::mutex pictureLock_;
  std::string picturePath_;  // pictureLock_; the last path PostSaveImage asked for
  // pictureLock_; where the result of that request goes (null: nowhere)
  std::shared_ptr<std::promise<uint32_t>> pictureResult_;
};

}  // namespace zeltrano
