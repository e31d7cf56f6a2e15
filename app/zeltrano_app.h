#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gps/gps.h"
#include "platform/base/object.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/windows/beeper.h"
#include "service/cmd_line.h"
#include "service/command_pipe.h"
#include "service/message_log.h"
#include "service/run_state.h"
#include "service/service_settings.h"
#include "ui/status_window_host.h"

namespace zeltrano {

class CMainFrame;

// A control of the service's own (the codes 128 to 255 are the service's
// to define): writes the status window's current picture to
// <runtime>/status-window.png, so that an administrator can see the window
// of a service on a machine without display. The state stays as it is. A
// picture that cannot be written fails the control with the write's error
// code (the last picture stays).
inline constexpr uint32_t kControlWriteStatusPicture = 128;
// How long the control waits for the main thread to write the picture.
inline constexpr std::chrono::milliseconds kStatusPictureWait{5000};

// The facilities the application uses; tests replace some of them.
struct AppPlatform {
  Registry* registry = &Registry::Default();
  ServiceControlManager* services = &ServiceControlManager::Default();
  Beeper* beeper = &Beeper::Default();
  SystemClock* clock = &SystemClock::Default();
  TimerFactory* timers = &TimerFactory::Default();
  // The settings dialog (EditSettings, ui/settings_editor.h) when empty.
  std::function<int(ServiceSettings&)> editSettings;
  // The pause between two status queries of ReloadService; a real sleep
  // when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The application: one per process. It chooses the start-up action from
// the command line, and in the run action hosts the service: the receiver,
// the settings, the message log, the command pipe, the status window and
// the service's control handler.
//
// Locks: runStateLock guards RunState for single reads and exchanges;
// settingsLock_ guards the in-memory settings as one unit; applyLock_
// serialises every read-and-apply of the settings (a continue on the
// dispatcher thread and the settings command on the main thread). Whoever
// holds a lock takes the receiver's lock last.
class CZeltranoApp : public CObject, public StatusWindowHost {
 public:
  explicit CZeltranoApp(const AppPlatform& platform = AppPlatform());
  ~CZeltranoApp() override;

  // The start hook: parses the command line and acts on it. False ends the
  // process at once (after ExitInstance); true lets Run handle the main
  // window's messages until it closes.
  bool InitInstance(int argc, const char* const* argv);

  // The message loop; returns at once when there is no main window.
  int Run();

  // The end hook of every action: closes the command pipe (which prints
  // its closing message) and, in the run action, ends the service: unless
  // it has reported SERVICE_STOPPED already (the main window closed without
  // a stop), it reports that now, so the dispatcher thread returns, and it
  // waits for that thread. The result is the process's exit status: 1 after
  // an action that showed a failure (or could not do its work, as an edit
  // with nobody to ask), else 0.
  int ExitInstance();

  // The checks made before every action but help; shows what failed (and
  // the exit status becomes 1).
  bool CheckPrerequisites(Action action);

  // ---- Service lifecycle ----
  int ServiceDispatcherThread();
  void ServiceMain(uint32_t argc, char** argv);
  // Returns NO_ERROR, or the code with which the control fails (the
  // picture's control only).
  uint32_t ServiceCtrlHandler(uint32_t control);
  bool OnServiceStart();
  bool OnServiceStop();
  bool OnServicePause();
  int32_t GetRunState();
  int32_t SetRunState(int32_t state);  // returns the previous state
  // Switches the message log and reopens the receiver's port with the
  // settings in memory; beeps when the port does not open.
  void ApplySettings();
  // Asks a running service to pause and continue, so that it reads the
  // settings again. Reports nothing.
  void ReloadService();

  // ---- Settings ----
  void ReadSettings();
  ServiceSettings Settings() override;  // a copy, taken as one unit

  // ---- What the status window asks of the application ----
  int32_t GetLocation(LocationRecord& record) override;
  // Also tells systemd the text when it has changed (systemd_notify.h).
  std::string ReceiverStatusText() override;
  bool IsMessageLogOpen() override;
  void WriteMessageLog(const std::string& text) override;
  // The service's state for the stop notice. A service that can no longer
  // be opened (deleted, or marked for deletion) has no process left to
  // run: it reads SERVICE_STOPPED. Empty when the manager cannot be reached
  // or the query fails otherwise.
  std::optional<uint32_t> QueryServiceState() override;
  void OnSettingsCommand() override;
  void OnAppExit() override;

  // The status window while it exists (the main window of the run action).
  CMainFrame* MainFrame();

  std::mutex runStateLock;
  CGPSGarmin receiver;
  MessageLog messageLog;
  CommandPipeServer pipes;

 private:
  bool RunHelp();
  bool RunInstall();
  bool RunRemove();
  bool RunEdit();
  bool RunService();
  // Shows a failure's text and makes the exit status 1.
  void ShowFailure(const std::string& text);
  // The manager with full access, or null after the failure's text.
  ScHandle OpenManagerOrShowFailure();
  // Reports SERVICE_STOPPED unless the service has done so, and from then
  // on reports nothing else: the main window has closed.
  void EndService();
  // The settings dialog of the platform.
  int EditSettingsHere(ServiceSettings& settings);
  // Reads and applies under applyLock_.
  void ReadAndApplySettings();
  void ReportServiceStatus(uint32_t state);
  // Has the main thread, which owns the window, write the picture and
  // waits for it at most kStatusPictureWait: NO_ERROR or the code of the
  // failure (CMainFrame::SaveImageAndWait).
  uint32_t WriteStatusPicture();

  AppPlatform platform_;
  std::mutex settingsLock_;
  ServiceSettings settings_;
  ReceiverOptions receiverOptions_;  // the values beyond the four; settingsLock_
  // What the last reading of the settings found amiss, for the status log;
  // settingsLock_.
  std::vector<std::string> settingNotes_;
  std::mutex applyLock_;
  int32_t runState_ = RunStateIdle;
  int exitStatus_ = 0;

  std::unique_ptr<CMainFrame> mainFrame_;
  std::thread dispatcherThread_;

  std::mutex statusLock_;  // the status record, reported from two threads
  ServiceStatus serviceStatus_;
  ServiceStatusHandle statusHandle_ = 0;
  bool serviceEnded_ = false;  // EndService ran

  std::mutex notifiedStatusLock_;
  std::string notifiedStatusText_;  // the status line systemd last heard
  // Sends systemd the status line (ServiceStatusLine) when it changed and
  // systemd runs the service.
  void NotifySystemdStatus();
};

}  // namespace zeltrano
