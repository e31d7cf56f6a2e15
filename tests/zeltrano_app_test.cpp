// The application object with the service control manager in memory.

#include "app/zeltrano_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "gps/nmea_decoder.h"
#include "platform/base/format.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/testing/fake_service_manager.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/app_texts.h"
#include "service/last_error.h"
#include "service/settings_store.h"
#include "ui/main_frame.h"
#include "ui/settings_editor.h"
#include "ui/tests/message_box_recorder.h"

namespace zeltrano {
namespace {

// Drives CZeltranoApp through reload, service start and control, the command-line actions and the
// menu commands, with a fake service manager, beeper, clock and timers in place of the real ones.
// A test prepares the manager, builds an app from Platform(), calls one entry point and then reads
// the manager's call log, the recorded message boxes or the registry. The app gets pointers to the
// fixture's members, so it must be gone before them; a local in the test body is.
// Registry::Default() is shared by the app, the fake manager and the checks.
class ZeltranoAppTest : public testing::Test {
 protected:
  // Each call returns a fresh AppPlatform, so a test can replace a member, such as `services` or
  // `sleep`, before building its app without touching the fixture. Members not set here keep
  // AppPlatform's own defaults.
  AppPlatform Platform() {
    AppPlatform platform;
    platform.services = &services_;
    platform.beeper = &beeper_;
    platform.clock = &clock_;
    platform.timers = &timers_;
    return platform;
  }

  // The service installed as the real manager keeps it: its record in the
  // registry, which the start-up checks look for.
  static void Installed(FakeServiceManager& services, uint32_t state) {
    // The state goes to the manager and the record to the registry; a test that needs only the
    // manager's side calls AddService alone.
    services.AddService(kServiceName, state);
    ServiceRecord record;
    record.name = kServiceName;
    record.type = kServiceWin32OwnProcess | kServiceInteractiveProcess;
    record.startType = kServiceAutoStart;
    record.errorControl = kServiceErrorNormal;
    record.imagePath = "\"/opt/zeltrano/zeltrano\"";
    record.displayName = kServiceName;
    // ASSERT_EQ returns from this helper only; the calling test goes on after a failure here.
    ASSERT_EQ(WriteServiceRecord(Registry::Default(), record), kErrorSuccess);
  }

  // Compares whole log entries, so the text must hold the call, the service name and the control
  // code, as in "ControlService Zeltrano 2" for a pause.
  size_t CountCalls(const std::string& call) {
    std::vector<std::string> calls = services_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // Declared first, so it is set up before the other members and torn down after them.
  TemporaryRoot root_;
  FakeServiceManager services_{&Registry::Default()};
  CountingBeeper beeper_;
  TestClock clock_;
  ManualTimerFactory timers_;
};

TEST_F(ZeltranoAppTest, ReloadSendsNoControlToAStoppedService) {
  services_.AddService(kServiceName, kServiceStopped);
  CZeltranoApp app(Platform());
  app.ReloadService();
  // Control 2 is the pause, the first half of a reload.
  EXPECT_EQ(CountCalls("ControlService Zeltrano 2"), 0u);
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

TEST_F(ZeltranoAppTest, ReloadPausesThenContinuesOnceThePauseIsReported) {
  services_.AddService(kServiceName, kServiceRunning);
  // Running at the first query; pause-pending twice, then paused.
  services_.ScriptStates(kServiceName, {kServiceRunning, kServicePausePending, kServicePausePending,
                                        kServicePaused});
  CZeltranoApp app(Platform());
  app.ReloadService();
  std::vector<std::string> calls = services_.Calls();
  auto pause = std::find(calls.begin(), calls.end(), "ControlService Zeltrano 2");
  auto resume = std::find(calls.begin(), calls.end(), "ControlService Zeltrano 3");
  ASSERT_NE(pause, calls.end());
  ASSERT_NE(resume, calls.end());
  EXPECT_LT(pause, resume);
  // The query that saw the service running came before the pause. Between the two controls are the
  // two pause-pending answers and the paused one, which makes 3.
  EXPECT_EQ(std::count(pause, resume, "QueryServiceStatus Zeltrano"), 3);
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

TEST_F(ZeltranoAppTest, WithoutStatusWindowTheStartFailsAndControlsStayPending) {
  CZeltranoApp app(Platform());
  // The dispatcher returns once the service has reported itself stopped.
  app.ServiceDispatcherThread();
  // ASSERT, because the next line indexes the first report.
  ASSERT_EQ(services_.Reports().size(), 1u);
  EXPECT_EQ(services_.Reports()[0].currentState, kServiceStopped);

  // Each control, handed to the handler, leaves the service in the
  // pending state of that control and changes nothing else.
  struct Case {
    uint32_t control;
    uint32_t reported;
  } cases[] = {
      {kServiceControlStop, kServiceStopPending},
      {kServiceControlPause, kServicePausePending},
      {kServiceControlContinue, kServiceContinuePending},
      {kServiceControlInterrogate, kServiceContinuePending},  // unchanged
  };
  // The cases share one app and depend on their order: interrogate repeats the state the continue
  // case left behind, so it must come right after it.
  for (const Case& c : cases) {
    // Empties the log, so the comparison below sees only what this one control caused.
    services_.ClearCalls();
    app.ServiceCtrlHandler(c.control);
    EXPECT_EQ(services_.Calls(),
              std::vector<std::string>{StringPrintf("SetServiceStatus %u", c.reported)})
        << c.control;
    // A control changes only the reported status here; the run state stays as it was after the
    // failed start.
    EXPECT_EQ(app.GetRunState(), RunStateIdle) << c.control;
  }
  EXPECT_EQ(beeper_.count, 0);
}

TEST_F(ZeltranoAppTest, ReloadGivesUpAfterAHundredQueries) {
  services_.AddService(kServiceName, kServiceRunning);
  // The script ends in pause-pending, so the app gets no paused answer to act on.
  services_.ScriptStates(kServiceName, {kServiceRunning, kServicePausePending});
  int sleeps = 0;
  AppPlatform platform = Platform();
  // Counts instead of sleeping. With the real sleep the test would take 100 times 100 ms, about 10
  // seconds.
  platform.sleep = [&](std::chrono::milliseconds span) {
    EXPECT_EQ(span, std::chrono::milliseconds(100));
    ++sleeps;
  };
  CZeltranoApp app(platform);
  app.ReloadService();
  std::vector<std::string> calls = services_.Calls();
  auto pause = std::find(calls.begin(), calls.end(), "ControlService Zeltrano 2");
  ASSERT_NE(pause, calls.end());
  // Counting starts at the pause control, which leaves out the earlier query that found the
  // service running.
  EXPECT_EQ(std::count(pause, calls.end(), "QueryServiceStatus Zeltrano"), 100);
  EXPECT_EQ(sleeps, 100);
  EXPECT_EQ(CountCalls("ControlService Zeltrano 3"), 0u) << "left pause-pending";
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

// What the stop notice reads: a service that can no longer be opened has
// no process left to wait for, so it reads stopped and the window closes.
TEST_F(ZeltranoAppTest, TheStopNoticeReadsAServiceThatIsGoneAsStopped) {
  // An empty `state` means the question could not be answered, which must stay distinct from
  // stopped: access denied says nothing about whether the service still runs. A null failingCall
  // lets every call through.
  struct Case {
    const char* name;
    bool installed;
    const char* failingCall;
    uint32_t error;
    std::optional<uint32_t> state;
  } cases[] = {
      {"running", true, nullptr, 0, kServiceRunning},
      {"deleted", false, nullptr, 0, kServiceStopped},
      {"marked for deletion", true, "OpenService", kErrorServiceMarkedForDelete, kServiceStopped},
      {"deleted after opening", true, "QueryServiceStatus", kErrorServiceMarkedForDelete,
       kServiceStopped},
      {"manager out of reach", true, "OpenSCManager", kErrorAccessDenied, std::nullopt},
      {"service refused", true, "OpenService", kErrorAccessDenied, std::nullopt},
      {"query failed", true, "QueryServiceStatus", kErrorServiceRequestTimeout, std::nullopt},
  };
  for (const Case& c : cases) {
    // A manager of its own for each case keeps a failure set by FailCall from reaching the next
    // one.
    FakeServiceManager services;
    if (c.installed) services.AddService(kServiceName, kServiceRunning);
    if (c.failingCall != nullptr) services.FailCall(c.failingCall, c.error);
    AppPlatform platform = Platform();
    platform.services = &services;
    CZeltranoApp app(platform);
    EXPECT_EQ(app.QueryServiceState(), c.state) << c.name;
    // This covers the early exits too: when the query fails, the manager and the service are both
    // open already and both must be closed.
    EXPECT_EQ(services.OpenHandles(), 0u) << c.name;
  }
}

// Every action that shows a failure ends with exit status 1, one that
// succeeds with 0; the texts are the system's own.
TEST_F(ZeltranoAppTest, ActionsShowTheirOutcomeAndEndWithItsStatus) {
  // Builds the expected text from the format with the service name, followed by the system's text
  // for the error. AppendLastError takes no code, so the error is set directly before it, after
  // the formatting.
  auto withError = [](const char* format, uint32_t error) {
    std::string text = StringPrintf(format, kServiceName);
    SetLastError(error);
    AppendLastError(text);
    return text;
  };
  const std::string notInstalled = StringPrintf(kTextNotInstalled, kServiceName, kServiceName);
  struct Case {
    const char* name;
    const char* word;
    std::optional<uint32_t> installed;  // the service's state, if installed
    const char* failingCall;
    uint32_t error;
    int after;  // calls of that kind that go through first
    std::string text;
    int status;
  } cases[] = {
      {"install", "-install", std::nullopt, nullptr, 0, 0,
       StringPrintf(kTextInstalled, kServiceName), 0},
      {"install twice", "-install", kServiceStopped, nullptr, 0, 0,
       StringPrintf(kTextAlreadyInstalled, kServiceName, kServiceName), 1},
      {"install, manager refused", "-install", std::nullopt, "OpenSCManager", kErrorAccessDenied,
       0, withError(kTextScmProblem, kErrorAccessDenied), 1},
      {"install, manager refused the second time", "-install", std::nullopt, "OpenSCManager",
       kErrorAccessDenied, 1, withError(kTextScmProblem, kErrorAccessDenied), 1},
      {"install, create failed", "-install", std::nullopt, "CreateService",
       kErrorServiceMarkedForDelete, 0, withError(kTextInstallError, kErrorServiceMarkedForDelete),
       1},
      {"remove running", "-remove", kServiceRunning, nullptr, 0, 0,
       StringPrintf(kTextRemoved, kServiceName), 0},
      {"remove stopped", "-remove", kServiceStopped, nullptr, 0, 0,
       StringPrintf(kTextRemoved, kServiceName), 0},
      {"remove not installed", "-remove", std::nullopt, nullptr, 0, 0, notInstalled, 1},
      {"remove, manager refused the second time", "-remove", kServiceRunning, "OpenSCManager",
       kErrorAccessDenied, 1, withError(kTextScmProblem, kErrorAccessDenied), 1},
      {"remove, open failed", "-remove", kServiceRunning, "OpenService", kErrorAccessDenied, 0,
       withError(kTextAccessProblem, kErrorAccessDenied), 1},
      {"remove, query failed", "-remove", kServiceRunning, "QueryServiceStatus",
       kErrorServiceRequestTimeout, 0, withError(kTextQueryProblem, kErrorServiceRequestTimeout),
       1},
      {"remove, stop failed", "-remove", kServiceRunning, "ControlService",
       kErrorServiceRequestTimeout, 0, withError(kTextStopProblem, kErrorServiceRequestTimeout),
       1},
      {"remove, delete failed", "-remove", kServiceStopped, "DeleteService",
       kErrorServiceMarkedForDelete, 0,
       withError(kTextRemoveProblem, kErrorServiceMarkedForDelete), 1},
      {"remove running, delete failed", "-remove", kServiceRunning, "DeleteService", kErrorBusy, 0,
       withError(kTextRemoveProblem, kErrorBusy), 1},
      {"edit not installed", "-edit", std::nullopt, nullptr, 0, 0, notInstalled, 1},
      {"run by hand", "", kServiceStopped, nullptr, 0, 0, kTextStartAsService, 1},
  };
  for (const Case& c : cases) {
    TemporaryRoot root;
    FakeServiceManager services(&Registry::Default());
    // Tests whether a state is given, not its value; without one the service does not exist.
    if (c.installed) Installed(services, *c.installed);
    // With `after` 1 on OpenSCManager the first opening succeeds and the second fails, which
    // reaches the error path behind the start-up check.
    if (c.failingCall != nullptr) services.FailCall(c.failingCall, c.error, c.after);
    // Only the run without an action word sets a user name; as "admin" it is told to start the
    // program as a service.
    if (std::string(c.word).empty()) services.SetUserName("admin");
    AppPlatform platform = Platform();
    platform.services = &services;
    MessageBoxRecorder boxes;
    // Neither 0 nor 1, so it can't pass for a real exit status.
    int status = -1;
    {
      CZeltranoApp app(platform);
      const char* argv[] = {"zeltrano", c.word};
      // For an empty word the count is 1, so the app sees the program name alone. When
      // InitInstance returns false, Run is skipped, but ExitInstance still supplies the status.
      if (app.InitInstance(std::string(c.word).empty() ? 1 : 2, argv)) app.Run();
      status = app.ExitInstance();
    }
    // Also guards the indexing below. The app's scope has ended by now, so the handle count
    // further down includes what its destructor released.
    ASSERT_EQ(boxes.shown.size(), 1u) << c.name;
    EXPECT_EQ(boxes.shown[0].text, c.text) << c.name;
    EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::kWarning) << c.name;
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(services.OpenHandles(), 0u) << c.name;
  }
}

// A running service is marked for deletion first: one whose deletion
// fails is never stopped, and a marked one goes once its stop has come.
TEST_F(ZeltranoAppTest, RemoveStopsAServiceOnlyOnceItIsMarkedForDeletion) {
  // `stopSent` means the stop was tried, even if refused. In "stop refused" the deletion was
  // accepted but the service still runs, so its key is still there.
  struct Case {
    const char* name;
    const char* failingCall;
    bool stopSent;
    bool installedAfter;
  } cases[] = {
      {"deleted", nullptr, true, false},
      {"deletion refused", "DeleteService", false, true},
      {"stop refused", "ControlService", true, true},
  };
  for (const Case& c : cases) {
    TemporaryRoot root;
    FakeServiceManager services(&Registry::Default());
    Installed(services, kServiceRunning);
    if (c.failingCall != nullptr) services.FailCall(c.failingCall, kErrorBusy);
    AppPlatform platform = Platform();
    platform.services = &services;
    MessageBoxRecorder boxes;
    {
      CZeltranoApp app(platform);
      const char* argv[] = {"zeltrano", "-remove"};
      if (app.InitInstance(2, argv)) app.Run();
      app.ExitInstance();
    }
    const std::vector<std::string> calls = services.Calls();
    auto deleteCall = std::find(calls.begin(), calls.end(), std::string("DeleteService ") + kServiceName);
    auto stopCall = std::find(calls.begin(), calls.end(), StringPrintf("ControlService %s %u", kServiceName,
                                                                       kServiceControlStop));
    // Expected in all three cases, because the log holds refused calls as well.
    EXPECT_NE(deleteCall, calls.end()) << c.name;
    EXPECT_EQ(stopCall != calls.end(), c.stopSent) << c.name;
    // Without a stop, stopCall is the end of the log and the order check would pass without
    // proving anything.
    if (c.stopSent) {
      EXPECT_LT(deleteCall, stopCall) << c.name;
    }
    RegistryKey key(Registry::Default());
    // Open succeeds only while the service's key exists, which is how the test sees whether the
    // deletion took effect.
    EXPECT_EQ(key.Open(kHKeyLocalMachine, ServiceKeyPath()), c.installedAfter) << c.name;
  }
}

TEST_F(ZeltranoAppTest, TheExitCommandOnlyExplainsHowToStopTheService) {
  Installed(services_, kServiceRunning);
  CZeltranoApp app(Platform());
  MessageBoxRecorder boxes;
  app.OnAppExit();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "Since this is a System Service, you can't exit the Window.\n"
            "Use 'net stop zeltrano' or the Service Manager instead...");
  EXPECT_EQ(boxes.shown[0].icon, MessageBoxIcon::kWarning);
  // Installed() leaves no entry in the log, so any entry would come from the exit command.
  EXPECT_TRUE(services_.Calls().empty()) << "no control, no query";
}

// The settings command stores what the dialog gives on OK, and a running
// service (only) takes it at once from the store: it reopens the port,
// which beeps here, as COM0 does not exist.
TEST_F(ZeltranoAppTest, SettingsCommandStoresAndAppliesOnlyWhileRunning) {
  // `stored` is about the registry and `applied` about the app's own settings; "paused" and "not
  // started" are the cases where the two differ.
  struct Case {
    const char* name;
    int answer;
    int32_t runState;
    bool stored;
    bool applied;
  } cases[] = {
      {"cancelled", kSettingsUnchanged, RunStateRunning, false, false},
      {"running", kSettingsEdited, RunStateRunning, true, true},
      {"paused", kSettingsEdited, RunStatePaused, true, false},
      {"not started", kSettingsEdited, RunStateIdle, true, false},
  };
  for (const Case& c : cases) {
    TemporaryRoot root;
    CountingBeeper beeper;
    AppPlatform platform = Platform();
    platform.beeper = &beeper;
    int dialogs = 0;
    // Stands in for the dialog and changes the settings only when the case answers with OK.
    platform.editSettings = [&](ServiceSettings& settings) {
      ++dialogs;
      if (c.answer == kSettingsEdited) {
        settings.comPort = 0;
        settings.comBaud = 9600;
        settings.dataLog = 0;
      }
      return c.answer;
    };
    CZeltranoApp app(platform);
    // Sets the state directly; no service is started.
    app.SetRunState(c.runState);
    app.OnSettingsCommand();

    EXPECT_EQ(dialogs, 1) << c.name;
    // ReadSettings leaves a field alone when its value is absent, so a cancelled dialog shows the
    // default 4800 here.
    ServiceSettings stored;
    ReadSettings(stored, Registry::Default());
    EXPECT_EQ(stored.comBaud, c.stored ? 9600 : 4800) << c.name;
    // When paused, the registry holds 9600 while the app keeps 4800.
    EXPECT_EQ(app.Settings().comBaud, c.applied ? 9600 : 4800) << c.name;
    // The beep is the trace of the attempt to reopen the port, so exactly one shows a single
    // application.
    EXPECT_EQ(beeper.count, c.applied ? 1 : 0) << c.name;
    EXPECT_EQ(app.GetRunState(), c.runState) << c.name;
  }
}

// The values beyond the four reach the receiver with every application of
// the settings, and only through it.
TEST_F(ZeltranoAppTest, ApplyingTheSettingsHandsTheReceiverItsOptions) {
  // The talker is GN, which the receiver ignores until its options name it; *57 is the correct
  // checksum of this line.
  const std::string gga = "$GNGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*57\r\n";
  CZeltranoApp app(Platform());
  {
    // The key is closed at the end of this block, before the app reads. The values are written
    // directly because WriteSettings covers only the basic four.
    RegistryKey key;
    ASSERT_TRUE(key.Create(kHKeyLocalMachine, SettingsKeyPath()));
    ASSERT_TRUE(key.SetText(kNmeaTalkersValue, "GP GN"));
    ASSERT_TRUE(key.SetText(kNmeaChecksumValue, "1"));
  }
  app.ReadSettings();
  DecodeNmeaLine(gga, &app.receiver);
  EXPECT_EQ(app.receiver.fixCount, 0);  // read, not yet applied

  app.ApplySettings();
  DecodeNmeaLine(gga, &app.receiver);
  EXPECT_EQ(app.receiver.fixCount, 1);
  // Only the last digit of the time differs from the first line. '0' to '1' flips the lowest bit
  // of the XOR, so the right checksum would be 56, not 59. GN is accepted by now, so only the
  // checksum can hold the count at 1.
  DecodeNmeaLine("$GNGGA,120001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n", &app.receiver);
  EXPECT_EQ(app.receiver.fixCount, 1);  // wrong checksum
}

}  // namespace
}  // namespace zeltrano
