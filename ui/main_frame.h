#pragma once

#include <QMainWindow>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/base/object.h"
#include "platform/windows/window_system.h"
#include "ui/gps_request.h"
#include "ui/status_lines.h"
#include "ui/status_window_host.h"

class QCloseEvent;
class QShowEvent;

namespace zeltrano {

// The status window: a frame of fixed size with the menu "&Datei" that
// shows the receiver's five status lines. It is also the window of class
// "GPS:RaRoridOved?" that client programs reach with the location request
// 4858. The user cannot close it; it closes itself once the service has
// stopped (the stop notice, then timer 113).
//
// Threads: the object lives on the main thread, which runs its handlers.
// ArmRefreshTimer, KillRefreshTimer and PostStopNotice may be called from
// any thread (the service threads use them).
class CMainFrame : public QMainWindow, public CObject, private WindowProcedure {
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

  explicit CMainFrame(StatusWindowHost& host, WindowSystem& windows = WindowSystem::Default(),
                      GpsTimeText gpsTimeText = nullptr);
  ~CMainFrame() override;

  // Makes the window reachable under kClassName. False when that fails;
  // the window is then of no use.
  bool LoadFrame();

  // The window's handle; 0 before LoadFrame and after the window closed.
  WindowHandle GetSafeHwnd() const { return hwnd_.load(); }

  // Timer 101 (500 ms, repaint; where no display shows the window, the
  // five lines are composed but not drawn) and the stop notice 0x411; any
  // thread.
  // False when the window is not (or no longer) there.
  bool ArmRefreshTimer();
  bool KillRefreshTimer();
  bool PostStopNotice();

  // The location request 4858 from the client window `wParam`.
  LResult OnGpsRequest(WParam wParam, LParam lParam);

  // The five lines as a paint now draws them.
  std::array<std::string, kStatusLineCount> StatusLines();

  // Writes the window's current image, menu bar and client area, to a PNG
  // file at `path`; false when it cannot be written.
  bool SaveImage(const std::string& path);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  LResult WindowProc(WindowHandle window, const WindowMessage& message) override;
  void OnStopNotice();
  void OnTimer(uintptr_t id);
  void OnClose();

  StatusWindowHost& host_;
  WindowSystem& windows_;
  GpsTimeText gpsTimeText_;
  std::atomic<WindowHandle> hwnd_ = 0;
  bool closing_ = false;
  bool sizedToFrame_ = false;
};

}  // namespace zeltrano
