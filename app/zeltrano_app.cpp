/*
 * Carries out one start-up action per process and, for the run action, hosts the service from two
 * sides. The main thread owns the status window and its message loop, while a dispatcher thread
 * brings the manager's start, pause, continue and stop controls. Both sides meet in the run state,
 * the status record and the settings, each under its own lock. Settings travel from the registry
 * into memory and from there to the message log and the receiver. The caller runs InitInstance,
 * then Run if that returned true, and ExitInstance in either case, because ExitInstance ends the
 * service and joins the dispatcher thread.
 */
#include "app/zeltrano_app.h"

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdlib>

#include "platform/base/cp1252.h"
#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/services/systemd_journal.h"
#include "platform/services/systemd_notify.h"
#include "service/app_texts.h"
#include "service/last_error.h"
#include "service/settings_store.h"
#include "service/status_line.h"
#include "ui/gps_time_text.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/settings_editor.h"
#include "ui/status_lines.h"

namespace zeltrano {
namespace {

void ShowWarning(const std::string& text) { ShowMessageBox(text, MessageBoxIcon::kWarning); }

// A handle of the service control manager that closes itself.
class ScHandleHolder {
 public:
  ScHandleHolder(ServiceControlManager& services, ScHandle handle)
      : services_(services), handle_(handle) {}
  ~ScHandleHolder() {
    if (handle_ != nullptr) services_.CloseServiceHandle(handle_);
  }
  // Two holders of one handle would close it twice, so copying is ruled out.
  ScHandleHolder(const ScHandleHolder&) = delete;
  ScHandleHolder& operator=(const ScHandleHolder&) = delete;
  ScHandle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Clearing the handle keeps the destructor from closing it a second time; RunRemove relies on
  // this to let go of handles early.
  void Close() {
    if (handle_ != nullptr) services_.CloseServiceHandle(handle_);
    handle_ = nullptr;
  }

 private:
  ServiceControlManager& services_;
  ScHandle handle_;
};

// True for the failures of a service that no longer exists for the manager.
bool ServiceIsGone(uint32_t error) {
  return error == kErrorServiceDoesNotExist || error == kErrorServiceMarkedForDelete;
}

}  // namespace

// The receiver is built from the parameter because platform_ is declared after it and does not
// exist yet at that point. The copy in platform_ holds plain pointers, so the registry, manager,
// beeper, clock and timers must outlive the application.
CZeltranoApp::CZeltranoApp(const AppPlatform& platform)
    : receiver(*platform.clock, *platform.timers, *platform.beeper),
      pipes(receiver, messageLog),
      platform_(platform) {
  // Numbers in the texts take the user's decimal separator from here on;
  // the decoder reads NMEA numbers with the point regardless.
  std::setlocale(LC_ALL, "");
  // The command pipe's "GetStatusLines": the status window's five lines as
  // it would draw them now, whether or not a window shows them.
  pipes.SetStatusLinesSource([this] { return ComposeStatusLines(*this, LocalGpsTimeText); });
  // systemd, where it runs the service, hears the receiver's status as it
  // changes, whether or not a status window is drawn.
  if (std::getenv(kNotifySocketVariable) != nullptr) {
    receiver.SetStatusObserver([this] { NotifySystemdStatus(); });
  }
  // The journal, where systemd connected standard error to it, gets a line
  // for each thing that happens to the receiver's port.
  receiver.SetPortEventObserver([](CGPSGarmin::PortEvent event, const std::string& text) {
    // The switch has no default; an event outside its four cases would be written with this
    // priority.
    JournalPriority priority = JournalPriority::kInfo;
    switch (event) {
      case CGPSGarmin::PortEvent::kOpened: priority = JournalPriority::kInfo; break;
      case CGPSGarmin::PortEvent::kFailed: priority = JournalPriority::kError; break;
      case CGPSGarmin::PortEvent::kSilent: priority = JournalPriority::kWarning; break;
      case CGPSGarmin::PortEvent::kReopened: priority = JournalPriority::kNotice; break;
    }
    // The receiver's texts are in code page 1252, while the journal line is handed over as UTF-8.
    WriteJournalLine(priority, Utf8FromCp1252(text));
  });
}

CZeltranoApp::~CZeltranoApp() {
  // Destroying a joinable std::thread terminates the process. After ExitInstance there is nothing
  // left to join; without it, this waits until the service has stopped by some other way, since
  // nothing here ends it.
  if (dispatcherThread_.joinable()) dispatcherThread_.join();
  // The receiver's reader thread calls back into this object (the status
  // observer): it ends before any member it may use is destroyed.
  receiver.ClosePort();
  mainFrame_.reset();
}

// The result says only whether Run is to be called, not whether the action succeeded: a failed
// CreateService still returns true. Run then finds no main window and hands back the exit status
// that ShowFailure set.
bool CZeltranoApp::InitInstance(int argc, const char* const* argv) {
  CCmdLine commandLine;
  commandLine.ParseCommandLine(argc, argv);
  switch (commandLine.action) {
    case ActionHelp: return RunHelp();
    case ActionInstall: return RunInstall();
    case ActionRemove: return RunRemove();
    case ActionEdit: return RunEdit();
    case ActionRun: return RunService();
  }
  return false;
}

int CZeltranoApp::Run() {
  if (mainFrame_ == nullptr) return exitStatus_;
  // Only a nonzero result of the loop replaces the exit status, so a 1 set earlier survives a loop
  // that ends with 0.
  if (int result = mainFrame_->RunMessageLoop(); result != 0) exitStatus_ = result;
  return exitStatus_;
}

int CZeltranoApp::ExitInstance() {
  pipes.CloseCommandPipe(kCommandPipeName);
  if (dispatcherThread_.joinable()) {
    // The dispatcher call returns only once the service is reported stopped, so this must come
    // before the join, which would otherwise wait for a stop that may never come.
    EndService();
    dispatcherThread_.join();
  }
  return exitStatus_;
}

void CZeltranoApp::ShowFailure(const std::string& text) {
  exitStatus_ = 1;
  ShowWarning(text);
}

ScHandle CZeltranoApp::OpenManagerOrShowFailure() {
  ScHandle manager = platform_.services->OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  if (manager == nullptr) {
    std::string message = kTextScmProblem;
    // The error is added before any other manager call can replace it.
    AppendLastError(message);
    ShowFailure(message);
  }
  return manager;
}

// Passes an installation only when the service's registry key is missing, and the other actions
// only when it is there. The settings are read first, so that RunEdit starts from the stored
// values. The manager handle opened here only proves that access is granted; it closes on return,
// and the actions open their own.
bool CZeltranoApp::CheckPrerequisites(Action action) {
  ReadSettings();

  ServiceControlManager& services = *platform_.services;
  ScHandleHolder manager(services, OpenManagerOrShowFailure());
  if (!manager) return false;

  RegistryKey serviceKey(*platform_.registry);
  if (!serviceKey.Open(kHKeyLocalMachine, ServiceKeyPath())) {
    if (action == ActionInstall) return true;
    ShowFailure(StringPrintf(kTextNotInstalled, kServiceName, kServiceName));
    return false;
  }
  if (action == ActionInstall) {
    ShowFailure(StringPrintf(kTextAlreadyInstalled, kServiceName, kServiceName));
    return false;
  }

  char userName[62] = {};
  // The size passed is two bytes less than the zeroed buffer, so the name stays terminated. If the
  // call writes nothing, the account is empty and the run action is refused.
  uint32_t size = 60;
  services.GetUserName(userName, &size);
  std::string account = userName;
  // std::toupper is undefined for negative values, which a char above 127 can have, hence the
  // cast. "System" and "system" both become "SYSTEM" for the comparison below.
  for (char& c : account) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (action == ActionRun && account != "SYSTEM") {
    ShowFailure(kTextStartAsService);
    return false;
  }
  return true;
}

bool CZeltranoApp::RunHelp() {
  ShowMessageBox(UsageText(), MessageBoxIcon::kInformation);
  return false;
}

bool CZeltranoApp::RunInstall() {
  if (!CheckPrerequisites(ActionInstall)) return false;
  std::string path = GetModuleFileName();

  ServiceControlManager& services = *platform_.services;
  ScHandleHolder manager(services, OpenManagerOrShowFailure());
  if (!manager) return true;
  // Without the quotes, Windows could cut a path at its first space and look for C:\Program
  // instead of a file below C:\Program Files.
  std::string imagePath = "\"" + path + "\"";
  // The null account name makes the service run as LocalSystem, the account that
  // CheckPrerequisites demands of the run action; an interactive service needs that account as
  // well.
  ScHandle service = services.CreateService(
      manager.get(), kServiceName, kServiceName, kServiceAllAccess,
      kServiceWin32OwnProcess | kServiceInteractiveProcess, kServiceAutoStart, kServiceErrorNormal,
      imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service == nullptr) {
    std::string message = StringPrintf(kTextInstallError, kServiceName);
    AppendLastError(message);
    ShowFailure(message);
    return true;
  }
  services.CloseServiceHandle(service);
  WriteServiceDescription(*platform_.registry);
  // Success uses the same kind of box as a failure but goes past ShowFailure, so the exit status
  // stays 0.
  ShowWarning(StringPrintf(kTextInstalled, kServiceName));
  return true;
}

bool CZeltranoApp::RunRemove() {
  if (!CheckPrerequisites(ActionRemove)) return false;

  ServiceControlManager& services = *platform_.services;
  ScHandleHolder manager(services, OpenManagerOrShowFailure());
  if (!manager) return true;
  ScHandleHolder service(services, services.OpenService(manager.get(), kServiceName, kServiceAllAccess));
  if (!service) {
    std::string message = StringPrintf(kTextAccessProblem, kServiceName);
    AppendLastError(message);
    ShowFailure(message);
    return true;
  }

  std::string message;
  // Failure is assumed until the one branch that proves the removal clears it; the others only
  // choose the text.
  bool failed = true;
  bool marked = false;
  ServiceStatus status;
  if (!services.QueryServiceStatus(service.get(), &status)) {
    message = StringPrintf(kTextQueryProblem, kServiceName);
    AppendLastError(message);
  } else {
    // A service that runs is marked for deletion before it is stopped, so
    // that one that cannot be removed is never stopped; it goes once it has
    // stopped.
    if (status.currentState != kServiceStopped) {
      marked = services.DeleteService(service.get());
      // The call overwrites status, so the tests below judge the state after the stop request, not
      // the one queried before it.
      if (marked) services.ControlService(service.get(), kServiceControlStop, &status);
    }
    // Three examples: a running service that cannot be marked gives the remove problem; one that
    // is marked but has not reached the stopped state gives the stop problem; one that was stopped
    // from the beginning has marked false and is deleted by the call in the third condition. For a
    // service already marked, that condition short-circuits and does not delete again.
    if (status.currentState != kServiceStopped && !marked) {
      message = StringPrintf(kTextRemoveProblem, kServiceName);
      AppendLastError(message);
    } else if (status.currentState != kServiceStopped) {
      message = StringPrintf(kTextStopProblem, kServiceName);
      AppendLastError(message);
    } else if (marked || services.DeleteService(service.get())) {
      message = StringPrintf(kTextRemoved, kServiceName);
      failed = false;
    } else {
      message = StringPrintf(kTextRemoveProblem, kServiceName);
      AppendLastError(message);
    }
  }
  if (!failed && marked) {
    // A service marked for deletion goes once it has ended and the last
    // handle to it is closed: the removal waits for that, bounded, so that
    // whoever ran it finds the service gone.
    service.Close();
    // At most 50 queries 100 ms apart, about five seconds. Running out of them does not change the
    // message: the service is marked and has stopped by then.
    for (int query = 0; query < 50; ++query) {
      ScHandleHolder still(services, services.OpenService(manager.get(), kServiceName, kServiceQueryStatus));
      if (!still) break;
      // This handle would itself keep the marked service in existence, so it is closed before the
      // pause and not at the end of the round.
      still.Close();
      if (platform_.sleep) {
        platform_.sleep(std::chrono::milliseconds(100));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
  }
  if (failed) {
    ShowFailure(message);
  } else {
    ShowWarning(message);
  }
  return true;
}

bool CZeltranoApp::RunEdit() {
  if (!CheckPrerequisites(ActionEdit)) return false;
  ServiceSettings edited = Settings();
  // A dialog that was merely cancelled matches neither branch below: nothing is written and the
  // exit status stays 0.
  int answer = EditSettingsHere(edited);
  if (answer == kSettingsEdited) {
    WriteSettings(edited.comPort, edited.comBaud, edited.timeSync, edited.dataLog,
                  *platform_.registry);
    // The service reads the store again when it continues, so the values must be written before
    // this.
    ReloadService();
  } else if (answer == kSettingsNotEditable) {
    exitStatus_ = 1;  // nobody could be asked: say so to a calling script
  }
  return true;
}

bool CZeltranoApp::RunService() {
  if (!CheckPrerequisites(ActionRun)) return false;

  // The window has to exist before the dispatcher thread starts, because OnServiceStart fails
  // while MainFrame returns null.
  mainFrame_ = std::make_unique<CMainFrame>(*this);
  if (!mainFrame_->LoadFrame()) {
    platform_.beeper->Beep();
    mainFrame_.reset();
    exitStatus_ = 1;
    return false;
  }
  if (!mainFrame_->ShowWindow()) {
    platform_.beeper->Beep();
    mainFrame_.reset();
    exitStatus_ = 1;
    return false;
  }

  try {
    dispatcherThread_ = std::thread([this] { ServiceDispatcherThread(); });
  } catch (const std::system_error&) {
    // std::thread throws std::system_error when no thread can be created. False keeps the caller
    // from running the message loop of a window that has no service behind it.
    exitStatus_ = 1;
    return false;
  }
  pipes.CreateCommandPipe(kCommandPipeName);
  return true;
}

CMainFrame* CZeltranoApp::MainFrame() { return mainFrame_.get(); }

// ---- Service lifecycle ----

int CZeltranoApp::ServiceDispatcherThread() {
  // The entry with the null name ends the table. The dispatcher call holds this thread for as long
  // as the service lives.
  const ServiceTableEntry table[] = {
      {kServiceName, [this](uint32_t argc, char** argv) { ServiceMain(argc, argv); }},
      {nullptr, {}},
  };
  platform_.services->StartServiceCtrlDispatcher(table);
  return 0;
}

void CZeltranoApp::ServiceMain(uint32_t, char**) {
  {
    // The lock covers registration and the check of serviceEnded_ together. If EndService came
    // first, it found no status handle and could report nothing, so the stop is reported here; if
    // it comes later, it finds the handle and reports the stop itself.
    std::lock_guard<std::mutex> guard(statusLock_);
    serviceStatus_ = ServiceStatus{kServiceWin32OwnProcess, kServiceStartPending,
                                   kServiceAcceptStop | kServiceAcceptPauseContinue, 0, 0, 0, 0};
    statusHandle_ = platform_.services->RegisterServiceCtrlHandlerEx(
        kServiceName, [this](uint32_t control) { return ServiceCtrlHandler(control); });
    if (statusHandle_ == 0) return;
    if (serviceEnded_) {
      // The main window closed before the service could start.
      serviceStatus_.currentState = kServiceStopped;
      platform_.services->SetServiceStatus(statusHandle_, &serviceStatus_);
      return;
    }
  }
  // Runs without statusLock_, which ReportServiceStatus takes again below; a std::mutex must not
  // be locked twice by one thread. Should the window close during the start, ReportServiceStatus
  // drops the late state.
  bool started = OnServiceStart();
  if (started) {
    WriteJournalLine(JournalPriority::kInfo, "Service started");
  } else {
    WriteJournalLine(JournalPriority::kError, "Service could not start");
  }
  ReportServiceStatus(started ? kServiceRunning : kServiceStopped);
}

// Does the work first, then writes the journal, and reports the new state last. ReloadService
// depends on that order: once it reads the paused state, the pause is complete and the continue
// can follow. Controls without an operation also pass through the report.
uint32_t CZeltranoApp::ServiceCtrlHandler(uint32_t control) {
  bool succeeded = false;
  uint32_t result = kErrorSuccess;
  switch (OperationForControl(control)) {
    case ControlOperation::kStop: succeeded = OnServiceStop(); break;
    case ControlOperation::kPause: succeeded = OnServicePause(); break;
    case ControlOperation::kStart: succeeded = OnServiceStart(); break;
    case ControlOperation::kNone:
      // Reached only as long as OperationForControl has no operation for this code. Its result
      // becomes the control's error code, whereas a failed stop, pause or continue shows in the
      // journal and the reported state.
      if (control == kControlWriteStatusPicture) result = WriteStatusPicture();
      break;
  }
  uint32_t current;
  {
    // Held just for the copy, because ReportServiceStatus locks the same mutex.
    std::lock_guard<std::mutex> guard(statusLock_);
    current = serviceStatus_.currentState;
  }
  // A pause and the continue after it are systemd's reload.
  switch (OperationForControl(control)) {
    case ControlOperation::kStop:
      WriteJournalLine(succeeded ? JournalPriority::kInfo : JournalPriority::kError,
                       succeeded ? "Service stopped" : "Service could not stop");
      break;
    case ControlOperation::kPause:
      WriteJournalLine(succeeded ? JournalPriority::kNotice : JournalPriority::kError,
                       succeeded ? "Service paused (a reload continues it with the settings read again)"
                                 : "Service could not pause");
      break;
    case ControlOperation::kStart:
      WriteJournalLine(succeeded ? JournalPriority::kNotice : JournalPriority::kError,
                       succeeded ? "Service continued with the settings read again"
                                 : "Service could not continue");
      break;
    case ControlOperation::kNone: break;
  }
  ReportServiceStatus(StateAfterControl(control, succeeded, current));
  NotifySystemdStatus();
  return result;
}

void CZeltranoApp::ReportServiceStatus(uint32_t state) {
  std::lock_guard<std::mutex> guard(statusLock_);
  // Once EndService has run, stopped is the final state; a control still being handled cannot
  // report running or paused after it.
  if (serviceEnded_) return;
  serviceStatus_.currentState = state;
  platform_.services->SetServiceStatus(statusHandle_, &serviceStatus_);
}

void CZeltranoApp::EndService() {
  std::lock_guard<std::mutex> guard(statusLock_);
  // Set before the early return, so that a ServiceMain that has not registered yet learns that it
  // must not start.
  serviceEnded_ = true;
  if (statusHandle_ == 0 || serviceStatus_.currentState == kServiceStopped) return;
  // Takes runStateLock while statusLock_ is held. Code that holds runStateLock must therefore
  // never ask for statusLock_.
  SetRunState(RunStateStopped);
  serviceStatus_.currentState = kServiceStopped;
  platform_.services->SetServiceStatus(statusHandle_, &serviceStatus_);
}

uint32_t CZeltranoApp::WriteStatusPicture() {
  CMainFrame* frame = MainFrame();
  if (frame == nullptr) return kErrorInvalidHandle;
  // Nothing else of the service makes the runtime folder on Windows, where
  // it is the only folder outside the program's that the service writes.
  SetLastError(0);
  if (!MakeRuntimeFolder()) {
    // The last error was cleared before the attempt, so a nonzero code belongs to this failure.
    // Zero would read as success to the sender of the control, hence the substitute code.
    const uint32_t error = GetLastError();
    return error != 0 ? error : kErrorPathNotFound;
  }
  return frame->SaveImageAndWait(RuntimeFolder() + "/status-window.png", kStatusPictureWait);
}

// Serves both the first start and a continue. From the paused state it reads the store and reopens
// the port, which is what makes pause and continue a reload; when already running it changes
// nothing and succeeds. A port that does not open only beeps in ApplySettings and does not fail
// the start.
bool CZeltranoApp::OnServiceStart() {
  CMainFrame* frame = MainFrame();
  if (frame == nullptr) return false;
  if (GetRunState() == RunStateRunning) return true;
  ReadAndApplySettings();
  frame->ArmRefreshTimer();
  SetRunState(RunStateRunning);
  NotifySystemdStatus();  // systemd hears the port's status as the service is ready
  return true;
}

bool CZeltranoApp::OnServiceStop() {
  CMainFrame* frame = MainFrame();
  if (frame == nullptr) return false;
  frame->KillRefreshTimer();
  SetRunState(RunStateStopped);
  frame->PostStopNotice();
  return true;
}

// Leaves the receiver's port, the message log and the command pipe alone; the next OnServiceStart
// applies the settings afresh.
bool CZeltranoApp::OnServicePause() {
  CMainFrame* frame = MainFrame();
  if (frame == nullptr) return false;
  frame->KillRefreshTimer();
  SetRunState(RunStatePaused);
  return true;
}

int32_t CZeltranoApp::GetRunState() {
  std::lock_guard<std::mutex> guard(runStateLock);
  return runState_;
}

int32_t CZeltranoApp::SetRunState(int32_t state) {
  std::lock_guard<std::mutex> guard(runStateLock);
  int32_t previous = runState_;
  runState_ = state;
  return previous;
}

void CZeltranoApp::ReadAndApplySettings() {
  // Without this lock, two threads could each read and then apply in the opposite order, leaving
  // the older values in force.
  std::lock_guard<std::mutex> guard(applyLock_);
  ReadSettings();
  ApplySettings();
}

void CZeltranoApp::ApplySettings() {
  ServiceSettings settings = Settings();
  messageLog.Enable(settings.dataLog != 0);
  {
    ReceiverOptions options;
    {
      // The options are copied out and the lock released before the receiver is called, so
      // settingsLock_ is never held while the receiver takes its own lock. The notes below follow
      // the same pattern.
      std::lock_guard<std::mutex> guard(settingsLock_);
      options = receiverOptions_;
    }
    receiver.SetReceiverOptions(std::move(options));
    std::vector<std::string> notes;
    {
      std::lock_guard<std::mutex> guard(settingsLock_);
      notes = settingNotes_;
    }
    receiver.SetStatusLogNotes(std::move(notes));
  }
  // Comes after the options and notes are set, so that the port is opened with them in place. A
  // result of 0 means it did not open.
  if (receiver.OpenReceiverPort(settings.comPort, settings.comBaud, settings.timeSync,
                                settings.dataLog, 1) == 0) {
    platform_.beeper->Beep();
  }
}

void CZeltranoApp::ReloadService() {
  ServiceControlManager& services = *platform_.services;
  ScHandleHolder manager(services, services.OpenSCManager(nullptr, nullptr, kScManagerAllAccess));
  if (!manager) return;
  ScHandleHolder service(services, services.OpenService(manager.get(), kServiceName, kServiceAllAccess));
  if (!service) return;
  ServiceStatus status;
  // A service that is paused or stopped is left as it is; it reads the store at its next continue
  // or start.
  if (!services.QueryServiceStatus(service.get(), &status) || status.currentState != kServiceRunning) {
    return;
  }
  services.ControlService(service.get(), kServiceControlPause, &status);
  // Waits for the paused state for at most 100 queries 100 ms apart, about ten seconds, and sends
  // a single continue.
  for (int query = 0; query < 100; ++query) {
    if (services.QueryServiceStatus(service.get(), &status) && status.currentState == kServicePaused) {
      services.ControlService(service.get(), kServiceControlContinue, &status);
      break;
    }
    if (platform_.sleep) {
      platform_.sleep(std::chrono::milliseconds(100));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// ---- Settings ----

void CZeltranoApp::ReadSettings() {
  ServiceSettings settings = Settings();
  std::vector<std::string> notes;
  // The qualifier picks the namespace's function; the bare name would find this member, which
  // takes no arguments.
  zeltrano::ReadSettings(settings, *platform_.registry, &notes);
  ReceiverOptions options = ReadReceiverOptions(*platform_.registry, &notes);
  // The registry has been read by now, so the lock is held only while the three members are
  // replaced together.
  std::lock_guard<std::mutex> guard(settingsLock_);
  settings_ = settings;
  receiverOptions_ = std::move(options);
  settingNotes_ = std::move(notes);
}

ServiceSettings CZeltranoApp::Settings() {
  std::lock_guard<std::mutex> guard(settingsLock_);
  return settings_;
}

// ---- The status window's host ----

int32_t CZeltranoApp::GetLocation(LocationRecord& record) { return receiver.GetLocation(record); }

std::string CZeltranoApp::ReceiverStatusText() {
  // The receiver can change the text from its reader thread, so the copy is made under its lock.
  std::lock_guard<std::mutex> guard(receiver.receiverLock);
  return receiver.statusText;
}

// Takes the receiver's lock and runStateLock on its way, so no caller, the status observer
// included, may hold either of them.
void CZeltranoApp::NotifySystemdStatus() {
  if (std::getenv(kNotifySocketVariable) == nullptr) return;
  // The line is made and sent under the lock, so that a line made from an
  // older state never follows a newer one.
  std::lock_guard<std::mutex> guard(notifiedStatusLock_);
  std::string statusText = ReceiverStatusText();
  LocationRecord record;
  ReceiverStatus status = receiver.GetLocation(record);
  // The status text names a port that could not be opened, or one just
  // opened that has not spoken yet; otherwise it is the receiver's last
  // sentence, which the line leaves out.
  std::string note;
  // rfind with position 0 matches only at the start of the text. In the other comparison the
  // literal is split after \xF6, because a hex escape swallows all hex digits that follow and
  // would take in the two letters f of "ffnet".
  if (statusText.rfind("Com Port: ", 0) == 0) {
    note = Utf8FromCp1252(statusText);
  } else if (statusText == "Port erfolgreich ge\xF6" "ffnet." && status == kNoConnection) {
    note = "port open, waiting for the receiver";
  }
  std::string line = ServiceStatusLine(GetRunState(), status, record, note);
  // An unchanged line is not sent again, however often the observer fires.
  if (line != notifiedStatusText_) {
    notifiedStatusText_ = line;
    SendSystemdNotification(SystemdStatusNotification(line));
  }
}

bool CZeltranoApp::IsMessageLogOpen() { return messageLog.IsOpen(); }

void CZeltranoApp::WriteMessageLog(const std::string& text) { messageLog.Write(text); }

std::optional<uint32_t> CZeltranoApp::QueryServiceState() {
  ServiceControlManager& services = *platform_.services;
  ScHandleHolder manager(services, services.OpenSCManager(nullptr, nullptr, kScManagerAllAccess));
  if (!manager) return std::nullopt;
  ScHandleHolder service(services, services.OpenService(manager.get(), kServiceName, kServiceAllAccess));
  if (!service) {
    // The error is read before the manager's holder closes its handle on return, which could
    // replace it.
    if (ServiceIsGone(GetLastError())) return kServiceStopped;
    return std::nullopt;
  }
  ServiceStatus status;
  if (!services.QueryServiceStatus(service.get(), &status)) {
    if (ServiceIsGone(GetLastError())) return kServiceStopped;
    return std::nullopt;
  }
  return status.currentState;
}

void CZeltranoApp::OnSettingsCommand() {
  ServiceSettings edited = Settings();
  if (EditSettingsHere(edited) != kSettingsEdited) return;
  WriteSettings(edited.comPort, edited.comBaud, edited.timeSync, edited.dataLog, *platform_.registry);
  // The running service takes the values from the store, not from the
  // dialog, as a continue would.
  if (GetRunState() == RunStateRunning) ReadAndApplySettings();
}

int CZeltranoApp::EditSettingsHere(ServiceSettings& settings) {
  return platform_.editSettings ? platform_.editSettings(settings) : EditSettings(settings);
}

// Only shows a text; the service and its window are not touched here.
void CZeltranoApp::OnAppExit() { ShowWarning(CMainFrame::kExitCommandText); }

}  // namespace zeltrano
