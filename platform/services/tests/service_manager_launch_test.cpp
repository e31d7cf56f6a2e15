// Services started by the launcher: the handshake, status, controls and the
// end of a service, with this program as the test service.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <thread>

#include "platform/base/testing/environment.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/registry/registry.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/service_environment.h"
#include "platform/services/posix/service_launcher.h"
#include "platform/services/testing/service_manager_fixture.h"

namespace zeltrano {
namespace {

using ServiceLaunchTest = ServiceManagerTest;

// Counts matches that may overlap, since each search resumes one character after the last hit:
// "aa" is found twice in "aaa", at 0 and at 1.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Takes one service through start, every state change and stop, then through a second start. The
// manager's answers are checked at each step, and what the service itself saw is read from its
// output file afterwards.
TEST_F(ServiceLaunchTest, LifecycleOfAService) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  const char* args[] = {"first", "second word"};
  ASSERT_TRUE(scm_.StartService(service, 2, args)) << GetLastError();

  ServiceStatus status;
  ASSERT_TRUE(scm_.QueryServiceStatus(service, &status));
  EXPECT_EQ(status.currentState, kServiceRunning);
  EXPECT_EQ(status.serviceType, kServiceWin32OwnProcess);
  EXPECT_EQ(status.controlsAccepted, kServiceAcceptStop | kServiceAcceptPauseContinue);
  // The service's endpoint lies here while it runs; the same path is checked again after the stop,
  // when it must be gone.
  EXPECT_TRUE(std::filesystem::exists(RuntimeFolder() + "/services/" + kTestServiceName));

  EXPECT_FALSE(scm_.StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);

  // Each step builds on the state the one before left. Interrogate and 200 go to the handler's
  // default branch, which reports the current state again, so they read paused after a pause and
  // running after a continue. A pause while already paused is accepted too.
  struct Step {
    uint32_t control;
    uint32_t state;
  } steps[] = {
      {kServiceControlPause, kServicePaused},
      {kServiceControlInterrogate, kServicePaused},
      {kServiceControlPause, kServicePaused},
      {kServiceControlContinue, kServiceRunning},
      {kServiceControlInterrogate, kServiceRunning},
      {200, kServiceRunning},
      {kServiceControlPause, kServicePaused},
      {kServiceControlStop, kServiceStopped},  // stop while paused
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(scm_.ControlService(service, step.control, &status))
        << step.control << ": " << GetLastError();
    EXPECT_EQ(status.currentState, step.state) << step.control;
  }
  // The stop was answered once the endpoint was gone, so nothing of the
  // service answers any more.
  EXPECT_EQ(StateOf(service), kServiceStopped);
  EXPECT_FALSE(std::filesystem::exists(RuntimeFolder() + "/services/" + kTestServiceName));
  // Even a refused control fills the status: it reads stopped here, beside the error.
  EXPECT_FALSE(scm_.ControlService(service, kServiceControlInterrogate, &status));
  EXPECT_EQ(GetLastError(), kErrorServiceNotActive);
  EXPECT_EQ(status.currentState, kServiceStopped);

  std::string output = Output();
  EXPECT_NE(output.find("user SYSTEM\n"), std::string::npos) << output;
  // The service's name comes first in ServiceMain's arguments, ahead of those given to
  // StartService. "second word" arrives as one argument, its blank kept. ServiceMain runs on a
  // thread other than the dispatcher's, hence the "no".
  EXPECT_NE(output.find("service-main " + std::string(kTestServiceName) +
                        ",first,second word dispatcher-thread no\n"),
            std::string::npos)
      << output;
  // The handler writes one such line per control and ServiceMain writes "no", so the count equals
  // the number of steps, eight. The second start and the refused controls left no such line before
  // this output was read.
  EXPECT_EQ(CountOf(output, "dispatcher-thread yes"), std::size(steps)) << output;
  EXPECT_NE(output.find("handler 200 dispatcher-thread yes"), std::string::npos) << output;

  // A stopped service starts again; its output goes on in the same file.
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(StateOf(service), kServiceRunning);
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  // Both runs wrote to the same file, so it holds two pid lines.
  ASSERT_EQ(ReportedPids().size(), 2u);
  // A process writes its "dispatcher returned" line after the stop has been reported, so the
  // output is complete only once both processes have ended. The count below relies on this wait.
  for (pid_t pid : ReportedPids()) EXPECT_TRUE(WaitUntilGone(pid));
  EXPECT_EQ(CountOf(Output(), "dispatcher returned 1 0\n"), 2u) << Output();
}

// Controls that must be refused before they reach the handler, for two different reasons: the code
// is not one that a program may send, or it is a known control that the service did not list in
// controlsAccepted.
TEST_F(ServiceLaunchTest, ControlsTheServiceDoesNotTake) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  // 127 and 256 lie just outside the range 128 to 255 that Windows leaves to services for their
  // own controls; 200 and 201 in the other tests lie inside it. The last two are real controls,
  // but the test service accepts only stop, pause and continue.
  struct Case {
    uint32_t control;
    uint32_t error;
  } cases[] = {
      {0, kErrorInvalidParameter},
      {kServiceControlShutdown, kErrorInvalidParameter},
      {11, kErrorInvalidParameter},
      {127, kErrorInvalidParameter},
      {256, kErrorInvalidParameter},
      {kServiceControlParamChange, kErrorInvalidServiceControl},
      {kServiceControlNetBindAdd, kErrorInvalidServiceControl},
  };
  for (const Case& c : cases) {
    ServiceStatus status;
    EXPECT_FALSE(scm_.ControlService(service, c.control, &status));
    EXPECT_EQ(GetLastError(), c.error) << c.control;
  }
  // The refusals leave the service as it was. The missing "handler" line shows that they were
  // decided without it, as the handler writes one before it does anything else.
  EXPECT_EQ(StateOf(service), kServiceRunning);
  EXPECT_EQ(Output().find("handler"), std::string::npos) << "no handler ran: " << Output();
}

// The handler's result is the control's: an error code fails it, with the
// status that stands.
TEST_F(ServiceLaunchTest, AControlFailsWithTheCodeItsHandlerReturns) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  ServiceStatus status;
  // For 201 the test service's handler first reports its unchanged state and then returns
  // ERROR_DISK_FULL, so the call fails while the status still reads running.
  EXPECT_FALSE(scm_.ControlService(service, 201, &status));
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  EXPECT_EQ(status.currentState, kServiceRunning);
  // 200 takes the same path through the handler but returns success, so only the handler's result
  // makes the difference.
  EXPECT_TRUE(scm_.ControlService(service, 200, &status)) << GetLastError();
  EXPECT_EQ(status.currentState, kServiceRunning);
  EXPECT_NE(Output().find("handler 201 dispatcher-thread yes"), std::string::npos) << Output();
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
}

// Holds a service inside ServiceMain, before its first report, and checks what others get
// meanwhile. Two FIFOs make this exact without sleeping: opening one end blocks until the other
// end is opened, so "in-main" tells the test that the service has arrived, and "release" keeps it
// there until the test opens it.
TEST_F(ServiceLaunchTest, RequestsDuringTheStart) {
  std::string gate = root_.path() + "/gate";
  ASSERT_TRUE(MakeFolders(gate, 0700));
  ASSERT_EQ(mkfifo((gate + "/in-main").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((gate + "/release").c_str(), 0600), 0);
  // The folder becomes the word after the behaviour in the ImagePath, where the test service finds
  // the two FIFOs.
  ScHandle service = Install(TestServiceImagePath("gated", {gate}));
  ASSERT_NE(service, nullptr);

  // Runs on a thread of its own, so that this one is free to open the FIFOs and ask about the
  // service while the start is under way.
  auto start = std::async(std::launch::async, [&] {
    bool started = scm_.StartService(service, 0, nullptr);
    return started ? kErrorSuccess : GetLastError();
  });
  // Opens once the service is inside its ServiceMain, before any report.
  int inMain = open((gate + "/in-main").c_str(), O_RDONLY);
  ASSERT_GE(inMain, 0);
  close(inMain);

  ServiceStatus status;
  ASSERT_TRUE(scm_.QueryServiceStatus(service, &status));
  EXPECT_EQ(status.currentState, kServiceStartPending);
  // Interrogate is refused like the others: in this state no control gets through, and each
  // refusal still gives the pending status.
  for (uint32_t control : {kServiceControlStop, kServiceControlPause, kServiceControlInterrogate}) {
    EXPECT_FALSE(scm_.ControlService(service, control, &status));
    EXPECT_EQ(GetLastError(), kErrorServiceCannotAcceptCtrl) << control;
    EXPECT_EQ(status.currentState, kServiceStartPending);
  }
  // A start that has not finished counts as running, so a second one is refused instead of queued.
  EXPECT_FALSE(scm_.StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);

  // Meets the service's own open of this FIFO, which then returns. No byte is sent; the meeting of
  // the two ends is the whole signal.
  int release = open((gate + "/release").c_str(), O_WRONLY);
  ASSERT_GE(release, 0);
  close(release);
  EXPECT_EQ(start.get(), kErrorSuccess);
  EXPECT_EQ(StateOf(service), kServiceRunning);
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
}

// A service may answer a stop with SERVICE_STOP_PENDING and stay there. The stop succeeds with
// that state, but from then on the service takes no control and cannot be started again. Its
// process is still alive when the test ends; TearDown finds it by its reported pid and kills it.
TEST_F(ServiceLaunchTest, AServiceThatStaysStopPending) {
  ScHandle service = Install(TestServiceImagePath("stop-pending"));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  ServiceStatus status;
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopPending);
  EXPECT_FALSE(scm_.ControlService(service, kServiceControlContinue, &status));
  EXPECT_EQ(GetLastError(), kErrorServiceCannotAcceptCtrl);
  EXPECT_FALSE(scm_.StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);
}

// A killed process has no chance to report SERVICE_STOPPED, so the manager has to answer stopped
// without a last report from it. Whatever the dead process left behind must not hinder the next
// start either.
TEST_F(ServiceLaunchTest, AKilledServiceReadsStoppedAndStartsAgain) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  // The test service writes its pid before it calls the dispatcher, so the line is there once the
  // start has succeeded.
  ASSERT_EQ(ReportedPids().size(), 1u);
  pid_t pid = ReportedPids()[0];
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // The signal only asks for the end; a query before the process is gone could still find it
  // running.
  ASSERT_TRUE(WaitUntilGone(pid));

  ServiceStatus status;
  ASSERT_TRUE(scm_.QueryServiceStatus(service, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  EXPECT_FALSE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(GetLastError(), kErrorServiceNotActive);

  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(StateOf(service), kServiceRunning);
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
}

// Each case installs the service anew under the same name, fails to start it, and deletes it
// again, so every case must leave the name free for the next one.
TEST_F(ServiceLaunchTest, StartsThatFail) {
  // The first three never reach a program: a missing file, a folder, which cannot be executed, and
  // a blank command line. "exit" ends before it calls the dispatcher, and "wrong-table" calls it
  // with a table that lacks the service's name. The last one has a working program, so only its
  // start type can refuse it.
  struct Case {
    std::string imagePath;
    uint32_t startType;
    uint32_t error;
  } cases[] = {
      {"\"" + root_.path() + "/missing program\"", kServiceDemandStart, kErrorFileNotFound},
      {"\"" + root_.path() + "\"", kServiceDemandStart, kErrorAccessDenied},
      {"", kServiceDemandStart, kErrorFileNotFound},
      {TestServiceImagePath("exit"), kServiceDemandStart, kErrorProcessAborted},
      {TestServiceImagePath("wrong-table"), kServiceDemandStart, kErrorServiceNotInExe},
      {TestServiceImagePath("zeltrano"), kServiceDisabled, kErrorServiceDisabled},
  };
  for (const Case& c : cases) {
    // An empty path is passed as a single blank, so the installation goes through and it is the
    // start that fails.
    ScHandle service = scm_.CreateService(
        manager_, kTestServiceName, nullptr, kServiceAllAccess, 0x110, c.startType, 1,
        c.imagePath.empty() ? " " : c.imagePath.c_str(), nullptr, nullptr, nullptr, nullptr,
        nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    EXPECT_FALSE(scm_.StartService(service, 0, nullptr)) << c.imagePath;
    EXPECT_EQ(GetLastError(), c.error) << c.imagePath;
    // A failed start must fall back to stopped and not leave the service pending.
    EXPECT_EQ(StateOf(service), kServiceStopped) << c.imagePath;
    // A deleted service keeps its name until its process has ended, so wait for that before the
    // next case installs it again.
    for (pid_t pid : ReportedPids()) EXPECT_TRUE(WaitUntilGone(pid)) << c.imagePath;
    EXPECT_TRUE(scm_.DeleteService(service));
    scm_.CloseServiceHandle(service);
  }
}

// Calls the launcher directly, without an installed service, because only the request can set the
// time it waits for a connection. The "no-dispatcher" process sleeps in an endless loop, so it
// cannot end by itself: finding it gone shows that the launcher killed it.
TEST_F(ServiceLaunchTest, AProcessThatNeverConnectsIsKilled) {
  LaunchRequest request;
  request.serviceName = kTestServiceName;
  request.serviceType = kServiceWin32OwnProcess;
  request.imagePath = TestServiceImagePath("no-dispatcher");
  request.connectTimeout = std::chrono::milliseconds(2000);
  LaunchResult result;
  EXPECT_EQ(LaunchService(request, &result), kErrorServiceRequestTimeout);
  // The process had the time to say who it is, and was killed after.
  for (pid_t pid : ReportedPids()) EXPECT_TRUE(WaitUntilGone(pid)) << Output();
  // The endpoint must go with the process, or the name would look as if it were in use.
  EXPECT_FALSE(std::filesystem::exists(RuntimeFolder() + "/services/" + kTestServiceName));
}

// Here the start succeeds although the service is already over. Both behaviours reach the
// dispatcher, and their ServiceMain runs; one then reports stopped, the other returns without a
// handler or a report. Both read as stopped afterwards, unlike the starts that fail before
// ServiceMain.
TEST_F(ServiceLaunchTest, ServicesThatEndInTheirStart) {
  for (const char* behaviour : {"fail-start", "silent"}) {
    ScHandle service = Install(TestServiceImagePath(behaviour));
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(scm_.StartService(service, 0, nullptr)) << behaviour << GetLastError();
    EXPECT_EQ(StateOf(service), kServiceStopped) << behaviour;
    EXPECT_TRUE(scm_.DeleteService(service));
    // Frees the name for the next round, and makes sure the process has written its last line
    // before the output is read.
    for (pid_t pid : ReportedPids()) EXPECT_TRUE(WaitUntilGone(pid));
    EXPECT_NE(Output().find("dispatcher returned 1 0"), std::string::npos) << Output();
    // The output file is appended to, so without this the second round would find the first one's
    // "dispatcher returned" line and pass on it.
    std::filesystem::remove(StateFolder() + "/services/" + kTestServiceName + ".out");
  }
}

TEST_F(ServiceLaunchTest, RunsFromAPathWithBlanks) {
  std::string folder = root_.path() + "/program files";
  ASSERT_TRUE(MakeFolders(folder, 0755));
  std::string program = folder + "/test service";
  // A link is enough to give this program a path with blanks in both folder and file name.
  // TestServiceImagePath puts the path in quotes; unquoted, it would break into several words at
  // the blanks.
  std::filesystem::create_symlink(GetModuleFileName(), program);
  ScHandle service = Install(TestServiceImagePath("zeltrano", {}, program));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(StateOf(service), kServiceRunning);
  ServiceStatus status;
  EXPECT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
}

// A gate for the "linger" test service: its process, once stopped, waits
// at the gate until the test releases it.
class LingerGate {
 public:
  // EXPECT rather than ASSERT, as a fatal assertion returns from its function and cannot be used
  // in a constructor.
  explicit LingerGate(const std::string& folder) : folder_(folder) {
    EXPECT_TRUE(MakeFolders(folder_, 0700));
    EXPECT_EQ(mkfifo((folder_ + "/release").c_str(), 0600), 0);
  }
  const std::string& folder() const { return folder_; }

  // Lets the process waiting at the gate go on; false when none came.
  bool Release() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // Without O_NONBLOCK this open would hang for good if no process came. With it, the open
      // fails as long as nobody has the FIFO open for reading, so a valid descriptor proves that
      // the process is at the gate, and that same open lets it go on. Retries every 10 ms for at
      // most 10 seconds.
      int fd = open((folder_ + "/release").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        close(fd);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::string folder_;
};

// Deletes a running service and then stops it, with a process that stays alive after its stop.
// Reporting stopped is not enough to remove the record: it stays readable and keeps its name taken
// until the process itself has ended.
TEST_F(ServiceLaunchTest, ADeletedServiceStaysUntilItsProcessHasEnded) {
  LingerGate gate(root_.path() + "/gate");
  ScHandle service = Install(TestServiceImagePath("linger", {gate.folder()}));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(scm_.DeleteService(service));
  ServiceStatus status;
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);

  // The process, stopped but alive, still opens its service and reads it
  // stopped; so does everyone else, and nothing new takes its name.
  ASSERT_TRUE(WaitForOutput("after-stop")) << Output();
  // Read as: the open succeeded with error 0, and the query gave state 1, which is stopped.
  EXPECT_NE(Output().find("after-stop open 1 0 state 1\n"), std::string::npos) << Output();
  ScHandle again = Open();
  ASSERT_NE(again, nullptr) << GetLastError();
  EXPECT_EQ(StateOf(again), kServiceStopped);
  EXPECT_EQ(scm_.CreateService(manager_, kTestServiceName, nullptr, kServiceAllAccess, 0x10, 3,
                               1, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);

  // From here only the end of the process is awaited. The handles opened above are still open, and
  // they do not keep the record.
  ASSERT_TRUE(gate.Release());
  ASSERT_EQ(ReportedPids().size(), 1u);
  EXPECT_TRUE(WaitUntilGone(ReportedPids()[0]));
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
  EXPECT_NE(Install(TestServiceImagePath("zeltrano")), nullptr) << "installs again";
}

// A stopped service whose process is still alive blocks the next start, so that two processes of
// one service do not overlap. The wait is shown twice: once with a short limit that runs out, and
// once with a start that gets through after the gate opens.
TEST_F(ServiceLaunchTest, AStartWaitsUntilTheStoppedProcessHasEnded) {
  LingerGate gate(root_.path() + "/gate");
  ScHandle service = Install(TestServiceImagePath("linger", {gate.folder()}));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  ServiceStatus status;
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  ASSERT_TRUE(WaitForOutput("after-stop")) << Output();

  // Bounded: a process that does not end refuses the start.
  LaunchRequest request;
  request.serviceName = kTestServiceName;
  request.imagePath = TestServiceImagePath("zeltrano");
  request.previousProcessTimeout = std::chrono::milliseconds(300);
  LaunchResult result;
  // The 300 ms run out while the old process stands at the gate, and the launcher gives up before
  // it runs the new program, as the pid count below confirms.
  EXPECT_EQ(LaunchService(request, &result), kErrorServiceAlreadyRunning);
  EXPECT_EQ(ReportedPids().size(), 1u) << "no second process ran";

  std::future<uint32_t> start = std::async(std::launch::async, [&] {
    return scm_.StartService(service, 0, nullptr) ? kErrorSuccess : GetLastError();
  });
  // Still not ready after 300 ms, so this start is waiting for the first process and has not been
  // refused. It must run on another thread, since this one opens the gate.
  EXPECT_EQ(start.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(ReportedPids().size(), 1u) << "no second process while the first lives";
  ASSERT_TRUE(gate.Release());
  EXPECT_EQ(start.get(), kErrorSuccess);
  // The order matters: the second pid may appear only after the first process was let go.
  ASSERT_EQ(ReportedPids().size(), 2u);
  EXPECT_TRUE(WaitUntilGone(ReportedPids()[0]));
  EXPECT_EQ(StateOf(service), kServiceRunning);
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  // The start used the installed ImagePath, so the second process lingers as well and has to be
  // let out through the same gate.
  EXPECT_TRUE(gate.Release());
}

// Deleting a running service only marks it. Until it stops it goes on running and can be queried,
// but a second delete, a new service of that name and a start are all refused with the same error.
TEST_F(ServiceLaunchTest, ARunningServiceIsDeletedWhenItStops) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  EXPECT_TRUE(scm_.DeleteService(service));
  EXPECT_FALSE(scm_.DeleteService(service));
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  EXPECT_EQ(scm_.CreateService(manager_, kTestServiceName, nullptr, kServiceAllAccess, 0x10, 3,
                               1, "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  // The mark is reported ahead of the fact that the service is already running.
  EXPECT_FALSE(scm_.StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  EXPECT_EQ(StateOf(service), kServiceRunning);

  ServiceStatus status;
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  EXPECT_EQ(status.currentState, kServiceStopped);
  ASSERT_EQ(ReportedPids().size(), 1u);
  // The stop is answered while the process may still be ending, and the record lasts as long as
  // the process, so opening the service earlier could still succeed.
  EXPECT_TRUE(WaitUntilGone(ReportedPids()[0]));
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

TEST_F(ServiceLaunchTest, InTheForegroundTheServiceIsAChildOfTheLauncher) {
  // Installed although LaunchService gets its own image path, because the stop below goes through
  // this handle.
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  LaunchRequest request;
  request.serviceName = kTestServiceName;
  request.imagePath = TestServiceImagePath("zeltrano");
  request.foreground = true;
  LaunchResult result;
  ASSERT_EQ(LaunchService(request, &result), kErrorSuccess);
  EXPECT_EQ(result.firstState, kServiceRunning);
  // The pid in the result is that of the service itself, with no process in between.
  ASSERT_EQ(ReportedPids(), std::vector<pid_t>{result.pid});
  ServiceStatus status;
  ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
  // Works only because the service is a child of this process, which can therefore wait for it. 0
  // is what the test service returns when its dispatcher is done.
  EXPECT_EQ(WaitForServiceProcess(result.pid), 0);
}

// Sets variables for the life of the object, and puts back what was there.
class EnvironmentOfTheCaller {
 public:
  void Set(const std::string& name, const std::string& value) {
    // Only the first Set of a name saves the old value. With X=1 outside, setting it to 2 and then
    // to 3 still restores 1; saving each time would restore 2.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
    }
    SetEnvVar(name, value);
  }
  // Runs when an ASSERT leaves the test early too, so changed variables do not reach the tests
  // that follow in this process.
  ~EnvironmentOfTheCaller() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        SetEnvVar(name, *value);
      } else {
        UnsetEnvVar(name);
      }
    }
  }

 private:
  // No value means the variable was not set and has to be unset again, which differs from one that
  // was set to an empty text.
  std::map<std::string, std::optional<std::string>> saved_;
};

// The environment of a live process, by name.
std::map<std::string, std::string> EnvironmentOf(pid_t pid) {
  // The kernel shows the environment the process was started with, which is just what the launcher
  // passed. If the file cannot be read the result is an empty map, and the callers' expectations
  // then fail.
  std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<std::string, std::string> variables;
  // Entries are separated by NUL bytes; the last one counts even when no NUL follows it.
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\0', at);
    if (end == std::string::npos) end = bytes.size();
    std::string entry = bytes.substr(at, end - at);
    size_t equals = entry.find('=');
    // Splits at the first '=' only, so "A=b=c" gives A the value "b=c". An entry without '=' is
    // left out.
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
    at = end + 1;
  }
  return variables;
}

// What a service may find in its environment beside the names a test
// expects: the locale and, in a sanitizer build, the sanitizers' options.
bool IsLocaleOrSanitizer(const std::string& name) {
  // The suffix covers ASAN_OPTIONS, UBSAN_OPTIONS and their like with one test.
  return name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_") || name.ends_with("SAN_OPTIONS");
}

// Checks both directions: every expected name is there with its value, and nothing else is, apart
// from the locale and sanitizer names. A failed ASSERT leaves only this function; the calling test
// goes on.
void ExpectOnly(const std::map<std::string, std::string>& environment,
                const std::map<std::string, std::string>& expected) {
  for (const auto& [name, value] : expected) {
    auto found = environment.find(name);
    ASSERT_NE(found, environment.end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
  for (const auto& [name, value] : environment) {
    EXPECT_TRUE(expected.contains(name) || IsLocaleOrSanitizer(name)) << name << "=" << value;
  }
  // The loop above merely tolerates locale names, so this one asks that the service was really
  // given a locale.
  EXPECT_TRUE(environment.contains("LANG") || environment.contains("LC_ALL"));
}

// The variables a user's session passes on: none may reach a service.
void SetAHostileEnvironment(EnvironmentOfTheCaller& caller, const std::string& folder) {
  // A folder is a plausible value for all of these names, and one that the launcher would not
  // choose itself, so a leaked variable shows up by name and value.
  for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH",
                           "HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"}) {
    caller.Set(name, folder);
  }
  caller.Set("PATH", folder + ":/usr/bin:/bin");
  caller.Set("DISPLAY", ":99");
  caller.Set("XAUTHORITY", folder + "/.Xauthority");
  caller.Set("QT_QPA_PLATFORM", "xcb");
  // Locale names are exempt in ExpectOnly, so this value may or may not reach the service without
  // failing a test.
  caller.Set("LANG", "de_DE.UTF-8");
  caller.Set("NOTIFY_SOCKET", folder + "/notify");
  caller.Set("JOURNAL_STREAM", "1:1");
}

TEST_F(ServiceLaunchTest, TheServiceHasItsOwnEnvironmentNeverTheCallers) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  EnvironmentOfTheCaller caller;
  SetAHostileEnvironment(caller, root_.path() + "/user");

  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  // Guards the index below: without a pid line there would be no element 0.
  ASSERT_EQ(ReportedPids().size(), 1u);
  // The complete list apart from the locale. ZELTRANO_ROOT is there although the rest of the
  // caller's variables are not, as the service must work in the same temporary root as this test.
  ExpectOnly(EnvironmentOf(ReportedPids()[0]), {{"PATH", kServicePath},
                                                {"ZELTRANO_ROOT", root_.path()},
                                                {"ZELTRANO_SERVICE_CONTROLLER", "3"}});
}

// A display, or anything else the service needs, is the service's own
// configuration: the REG_MULTI_SZ value "Environment" of its record, which
// only an administrator writes. The manager's own names stay its own.
TEST_F(ServiceLaunchTest, TheRecordsEnvironmentValueAddsToTheService) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  Registry& registry = Registry::Default();
  HKey key = HKey::kNone;
  ASSERT_EQ(registry.OpenKey(kHKeyLocalMachine, std::string(kServicesKeyPath) + "\\" + kTestServiceName, &key),
            kErrorSuccess);
  // The layout of a REG_MULTI_SZ: each text ends with a NUL, and one more NUL ends the list. The
  // first two entries should arrive. The next two try to replace the manager's own names and must
  // have no effect, and "no name" has no '=' and must be dropped.
  std::string entries;
  for (const char* entry : {"DISPLAY=:7", "XAUTHORITY=/etc/zeltrano/xauth", "ZELTRANO_ROOT=/elsewhere",
                            "ZELTRANO_SERVICE_CONTROLLER=9", "no name"}) {
    entries += entry;
    entries += '\0';
  }
  entries += '\0';
  // The size has to come from the string object, as the data holds NULs inside; a C string length
  // would stop after the first entry.
  ASSERT_EQ(registry.SetValue(key, "Environment", kRegMultiSz,
                              reinterpret_cast<const uint8_t*>(entries.data()),
                              static_cast<uint32_t>(entries.size())),
            kErrorSuccess);
  registry.CloseKey(key);
  EnvironmentOfTheCaller caller;
  // Differs from the record's ":7", so the check below tells which of the two sources the service
  // got its display from.
  caller.Set("DISPLAY", ":99");

  ASSERT_TRUE(scm_.StartService(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(ReportedPids().size(), 1u);
  ExpectOnly(EnvironmentOf(ReportedPids()[0]), {{"PATH", kServicePath},
                                                {"ZELTRANO_ROOT", root_.path()},
                                                {"ZELTRANO_SERVICE_CONTROLLER", "3"},
                                                {"DISPLAY", ":7"},
                                                {"XAUTHORITY", "/etc/zeltrano/xauth"}});
}

// systemd's socket and journal stream reach the service only when systemd
// runs the launcher: its SYSTEMD_EXEC_PID names the launcher's process.
TEST_F(ServiceLaunchTest, OnlySystemdPassesItsNotifySocket) {
  ScHandle service = Install(TestServiceImagePath("zeltrano"));
  ASSERT_NE(service, nullptr);
  const std::string notify = root_.path() + "/notify";
  // This process calls LaunchService itself, so it is the launcher, and its own pid is the one
  // that must match. The second case has an invocation but a foreign pid, the third the right pid
  // but an empty invocation; both conditions are needed.
  struct Case {
    const char* name;
    std::string execPid;
    const char* invocation;
    bool passed;
  } cases[] = {
      {"run by systemd", std::to_string(getpid()), "0123abcd", true},
      {"another process's pid", std::to_string(getppid()), "0123abcd", false},
      {"no invocation", std::to_string(getpid()), "", false},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so that one case's variables are put back before the next case sets
    // its own.
    EnvironmentOfTheCaller caller;
    caller.Set("NOTIFY_SOCKET", notify);
    caller.Set("JOURNAL_STREAM", "8:12345");
    caller.Set("SYSTEMD_EXEC_PID", c.execPid);
    caller.Set("INVOCATION_ID", c.invocation);
    LaunchRequest request;
    request.serviceName = kTestServiceName;
    request.imagePath = TestServiceImagePath("zeltrano");
    request.foreground = true;
    LaunchResult result;
    ASSERT_EQ(LaunchService(request, &result), kErrorSuccess) << c.name;
    std::map<std::string, std::string> expected = {{"PATH", kServicePath},
                                                   {"ZELTRANO_ROOT", root_.path()},
                                                   {"ZELTRANO_SERVICE_CONTROLLER", "3"}};
    // The two variables pass together or not at all. SYSTEMD_EXEC_PID and INVOCATION_ID are in no
    // list, so ExpectOnly also fails if either of them gets through.
    if (c.passed) {
      expected["NOTIFY_SOCKET"] = notify;
      expected["JOURNAL_STREAM"] = "8:12345";
    }
    {
      // ExpectOnly does not know the case, so the trace adds its name to any failure; the block
      // ends the trace before the stop.
      SCOPED_TRACE(c.name);
      ExpectOnly(EnvironmentOf(result.pid), expected);
    }
    ServiceStatus status;
    ASSERT_TRUE(scm_.ControlService(service, kServiceControlStop, &status));
    // Collects the child before the next round, whose launch would otherwise find the previous
    // process still there.
    EXPECT_EQ(WaitForServiceProcess(result.pid), 0);
  }
}

// This test program itself was started by hand, not by the launcher.
TEST(ServiceByHandTest, AProcessStartedByHandIsNoService) {
  // A plain test without the fixture, as nothing is installed or started. Each of the three calls
  // a service makes must fail with its own error when no manager started the process, and
  // ServiceMain must not run.
  ServiceControlManager& scm = ServiceControlManager::Default();
  bool mainRan = false;
  ServiceTableEntry table[] = {{kTestServiceName, [&](uint32_t, char**) { mainRan = true; }},
                               {nullptr, {}}};
  EXPECT_FALSE(scm.StartServiceCtrlDispatcher(table));
  EXPECT_EQ(GetLastError(), kErrorFailedServiceControllerConnect);
  EXPECT_FALSE(mainRan);
  // Failure is the handle 0. No dispatcher is running here, so the name belongs to no service of
  // this process.
  EXPECT_EQ(scm.RegisterServiceCtrlHandler(kTestServiceName, [](uint32_t) {}), 0u);
  EXPECT_EQ(GetLastError(), kErrorServiceNotInExe);
  ServiceStatus status;
  status.currentState = kServiceRunning;
  // No registration has succeeded, so no number can be a valid handle; the call is refused however
  // well the status is filled.
  EXPECT_FALSE(scm.SetServiceStatus(0x5A4C, &status));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST(ServiceByHandTest, TheUserNameIsTheLoginName) {
  ServiceControlManager& scm = ServiceControlManager::Default();
  // The effective user decides, so the expected name is taken from the password database by
  // geteuid().
  std::string login = getpwuid(geteuid())->pw_name;
  char name[62] = {};
  uint32_t size = 60;
  ASSERT_TRUE(scm.GetUserName(name, &size));
  EXPECT_EQ(std::string(name), login);
  // The size comes back as the length with the closing NUL: for a login "abcd" it is 5.
  EXPECT_EQ(size, login.size() + 1);

  // Exactly one too small, as it leaves no room for the NUL. The call fails and puts the needed
  // size in place of the given one.
  size = static_cast<uint32_t>(login.size());
  EXPECT_FALSE(scm.GetUserName(name, &size));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(size, login.size() + 1);
  // A null buffer with size 0 is the way to ask for the needed size. It is set again because the
  // call before has overwritten it.
  size = 0;
  EXPECT_FALSE(scm.GetUserName(nullptr, &size));
  EXPECT_EQ(size, login.size() + 1);
}

}  // namespace
}  // namespace zeltrano
