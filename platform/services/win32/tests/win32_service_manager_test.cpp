// The service control manager of the Windows build on the machine's real
// manager, with win32_test_service.exe (beside this program) as the
// service. Every test installs a service of a name of its own, which it
// stops and removes again.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/win32/windows_services_api.h"

namespace zeltrano {
namespace {

// An upper bound only: WaitForState returns as soon as the state shows, so a generous limit costs
// time just in a failing run.
constexpr auto kStateTimeout = std::chrono::seconds(20);

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  DWORD length = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, length);
  // Keeps the trailing backslash, so a file name can be appended directly: "C:\t\a.exe" gives
  // "C:\t\". Without a backslash find_last_of returns npos, npos + 1 wraps to 0 and the result is
  // empty.
  return folder.substr(0, folder.find_last_of('\\') + 1);
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

// Gives a test its own service name and an open manager handle, and cleans up by that name.
// Cleanup therefore works even when the test has closed its handles or stopped at a failed
// assertion.
class Win32ServiceManagerTest : public testing::Test {
 protected:
  // The process id and the test's name keep parallel runs apart: process 1234 gives
  // "ZeltranoTest1234_" plus the test's name. The image path quotes the program because its folder
  // may contain spaces; the name after it reaches the service's main as argv[1] and becomes its
  // table entry.
  Win32ServiceManagerTest()
      : name_("ZeltranoTest" + std::to_string(::GetCurrentProcessId()) + "_" +
              testing::UnitTest::GetInstance()->current_test_info()->name()),
        imagePath_("\"" + ProgramFolder() + "win32_test_service.exe\" " + name_) {
    manager_ = scm_.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  }

  // Opens the service afresh by name; a test that left none installed skips the block. If the
  // service is already stopped, the control fails and the wait ends at its first query. Windows
  // removes a deleted service only when its last handle is closed, so the close has to follow the
  // delete.
  ~Win32ServiceManagerTest() override {
    if (ScHandle service = scm_.OpenService(manager_, name_.c_str(), kServiceAllAccess)) {
      ServiceStatus status;
      scm_.ControlService(service, kServiceControlStop, &status);
      WaitForState(service, kServiceStopped, &status);
      scm_.DeleteService(service);
      scm_.CloseServiceHandle(service);
    }
    if (manager_ != nullptr) scm_.CloseServiceHandle(manager_);
  }

  // A fatal assertion cannot be used in a constructor. Failing here keeps the test body from
  // running with a null manager.
  void SetUp() override { ASSERT_NE(manager_, nullptr) << GetLastError(); }

  // The test's service as the Zeltrano service is installed: its own
  // interactive process, started with the machine.
  ScHandle Install(const std::string& name) {
    // The null account means LocalSystem, which Windows requires for an interactive service.
    // Automatic start takes effect at the next boot, so a test still has to call StartService.
    return scm_.CreateService(manager_, name.c_str(), name.c_str(), kServiceAllAccess,
                              kServiceWin32OwnProcess | kServiceInteractiveProcess,
                              kServiceAutoStart, kServiceErrorNormal, imagePath_.c_str(), nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  }

  // Installs and starts the test's service with `args` and waits until it
  // runs.
  ScHandle InstallAndStart(std::vector<const char*> args = {}) {
    ScHandle service = Install(name_);
    // Expectations are used because a fatal assertion needs a void function; callers check the
    // returned handle themselves. After a failed install the handle is null, and both the start
    // and the first query are refused at once, without waiting for the timeout.
    EXPECT_NE(service, nullptr) << GetLastError();
    EXPECT_TRUE(scm_.StartService(service, static_cast<uint32_t>(args.size()), args.data()))
        << GetLastError();
    ServiceStatus status;
    EXPECT_TRUE(WaitForState(service, kServiceRunning, &status)) << status.currentState;
    return service;
  }

  // Queries until the service is in `state` or the deadline has passed.
  bool WaitForState(ScHandle service, uint32_t state, ServiceStatus* status) {
    auto deadline = std::chrono::steady_clock::now() + kStateTimeout;
    while (scm_.QueryServiceStatus(service, status)) {
      if (status->currentState == state) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  ServiceControlManager& scm_ = ServiceControlManager::Default();
  // Must stay declared before imagePath_, whose initializer uses it.
  std::string name_;
  std::string imagePath_;
  ScHandle manager_ = nullptr;
};

TEST_F(Win32ServiceManagerTest, InstallsTheRecordAsAsked) {
  ScHandle service = Install(name_);
  ASSERT_NE(service, nullptr) << GetLastError();

  Registry& registry = Registry::Default();
  HKey key = HKey::kNone;
  // Windows keeps a service's record under this key, so the values are checked independently of
  // the service calls.
  ASSERT_EQ(registry.OpenKey(kHKeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\" + name_, &key),
            kErrorSuccess);
  // The size goes in as the buffer's capacity, 4 bytes here. If the query fails, the expectation
  // records it and 0 is returned.
  auto number = [&](const char* value) {
    uint32_t data = 0;
    uint32_t size = sizeof data;
    EXPECT_EQ(registry.QueryValue(key, value, nullptr, reinterpret_cast<uint8_t*>(&data), &size),
              kErrorSuccess)
        << value;
    return data;
  };
  // 0x10 for a process of its own plus 0x100 for interactive.
  EXPECT_EQ(number("Type"), 0x110u);
  EXPECT_EQ(number("Start"), kServiceAutoStart);
  EXPECT_EQ(number("ErrorControl"), kServiceErrorNormal);
  char imagePath[1024] = {};
  // Holding back one byte of the zeroed buffer keeps the text terminated even if the stored value
  // has no terminator.
  uint32_t size = sizeof imagePath - 1;
  ASSERT_EQ(registry.QueryValue(key, "ImagePath", nullptr, reinterpret_cast<uint8_t*>(imagePath), &size),
            kErrorSuccess);
  EXPECT_EQ(std::string(imagePath), imagePath_);
  registry.CloseKey(key);

  // A second install fails, whatever the case of its name.
  for (const std::string& again : {name_, Upper(name_)}) {
    // Clears the error so that the code checked below must come from this round's install.
    SetLastError(kErrorSuccess);
    EXPECT_EQ(Install(again), nullptr) << again;
    EXPECT_EQ(GetLastError(), kErrorServiceExists) << again;
  }
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

TEST_F(Win32ServiceManagerTest, AMissingServiceCannotBeOpened) {
  EXPECT_EQ(scm_.OpenService(manager_, name_.c_str(), kServiceAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

TEST_F(Win32ServiceManagerTest, RunsThroughStartPauseContinueAndStop) {
  ScHandle service = Install(name_);
  ASSERT_NE(service, nullptr) << GetLastError();
  ServiceStatus status;
  ASSERT_TRUE(scm_.QueryServiceStatus(service, &status)) << GetLastError();
  EXPECT_EQ(status.currentState, kServiceStopped);

  // ServiceMain gets the service's name and the two arguments.
  const char* args[] = {"first", "second"};
  ASSERT_TRUE(scm_.StartService(service, 2, args)) << GetLastError();
  ASSERT_TRUE(WaitForState(service, kServiceRunning, &status)) << status.currentState;
  // The test service reports its argument count here: its name, "first" and "second" make 3.
  EXPECT_EQ(status.serviceSpecificExitCode, 3u);
  // Its handler goes by its own name only.
  EXPECT_EQ(status.win32ExitCode, kErrorServiceNotInExe);
  EXPECT_EQ(status.controlsAccepted, kServiceAcceptStop | kServiceAcceptPauseContinue);
  EXPECT_FALSE(scm_.StartService(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), kErrorServiceAlreadyRunning);

  struct Step {
    uint32_t control;
    uint32_t state;
  } steps[] = {
      {kServiceControlPause, kServicePaused},
      {kServiceControlInterrogate, kServicePaused},
      {kServiceControlContinue, kServiceRunning},
      {kServiceControlStop, kServiceStopped},
  };
  // Checks the state twice: in the answer to the control itself and in a later query. Interrogate
  // comes while paused to show that it leaves the state alone.
  for (const Step& step : steps) {
    ServiceStatus answer;
    EXPECT_TRUE(scm_.ControlService(service, step.control, &answer)) << step.control << ": " << GetLastError();
    EXPECT_EQ(answer.currentState, step.state) << step.control;
    ASSERT_TRUE(WaitForState(service, step.state, &status)) << step.control << ": " << status.currentState;
  }

  ServiceStatus answer;
  EXPECT_FALSE(scm_.ControlService(service, kServiceControlStop, &answer));
  EXPECT_EQ(GetLastError(), kErrorServiceNotActive);
  // ControlService copies the status out on a refusal too, so the answer is filled although the
  // call failed.
  EXPECT_EQ(answer.currentState, kServiceStopped);
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

TEST_F(Win32ServiceManagerTest, ControlsOfTheServicesOwnReachItsHandler) {
  ScHandle service = InstallAndStart();
  ASSERT_NE(service, nullptr);
  // Both ends of the range and a value inside it. The handler reports the control back as its
  // specific exit code, so 200 returns as 200 with the state still running.
  for (uint32_t control : {kServiceControlUserFirst, 200u, kServiceControlUserLast}) {
    ServiceStatus answer;
    EXPECT_TRUE(scm_.ControlService(service, control, &answer)) << control << ": " << GetLastError();
    EXPECT_EQ(answer.currentState, kServiceRunning) << control;
    EXPECT_EQ(answer.serviceSpecificExitCode, control);
  }
  // 127 and 256 lie just outside the range 128 to 255, and 0 lies below the first standard
  // control.
  for (uint32_t control : {0u, 127u, 256u}) {
    ServiceStatus answer;
    EXPECT_FALSE(scm_.ControlService(service, control, &answer)) << control;
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter) << control;
  }
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

// The handler sleeps 300 ms after reporting the stop. The dispatcher waits for running handlers
// before it returns, which keeps the process alive until the handler is done.
TEST_F(Win32ServiceManagerTest, AStopIsAnsweredWhileTheHandlerWorksOnAfterItsReport) {
  ScHandle service = InstallAndStart({"slow-stop"});
  ASSERT_NE(service, nullptr);
  ServiceStatus answer;
  EXPECT_TRUE(scm_.ControlService(service, kServiceControlStop, &answer)) << GetLastError();
  EXPECT_EQ(answer.currentState, kServiceStopped);
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

TEST_F(Win32ServiceManagerTest, AServiceMainThatReturnsWithoutAReportLeavesAStoppedService) {
  ScHandle service = Install(name_);
  ASSERT_NE(service, nullptr) << GetLastError();
  const char* args[] = {"silent"};
  // The start's own result is the manager's to decide: Windows answers
  // before ServiceMain has run, Wine refuses a start whose service has
  // stopped at once (ERROR_SERVICE_REQUEST_TIMEOUT). The state is what
  // counts.
  scm_.StartService(service, 1, args);
  ServiceStatus status;
  // The service reports nothing itself; the dispatcher's ServiceMain notices this, registers a
  // handler that ignores controls and reports the stop in its place.
  EXPECT_TRUE(WaitForState(service, kServiceStopped, &status)) << status.currentState;
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

TEST_F(Win32ServiceManagerTest, ADeletedServiceGoesWithItsLastHandle) {
  ScHandle service = Install(name_);
  ASSERT_NE(service, nullptr) << GetLastError();
  // Opening by the upper-case name also shows that Windows ignores case in service names.
  ScHandle other = scm_.OpenService(manager_, Upper(name_).c_str(), kServiceAllAccess);
  ASSERT_NE(other, nullptr) << GetLastError();

  EXPECT_TRUE(scm_.DeleteService(service)) << GetLastError();
  // The deletion mark belongs to the service, not to the handle, so a second delete through
  // another handle is refused.
  EXPECT_FALSE(scm_.DeleteService(other));
  EXPECT_EQ(GetLastError(), kErrorServiceMarkedForDelete);
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
  EXPECT_TRUE(scm_.CloseServiceHandle(other));
  // Only now, with both handles closed, is the record gone.
  EXPECT_EQ(scm_.OpenService(manager_, name_.c_str(), kServiceAllAccess), nullptr);
  EXPECT_EQ(GetLastError(), kErrorServiceDoesNotExist);
}

TEST_F(Win32ServiceManagerTest, HandlesThatAreNotOpenOrOfTheOtherKindAreRefused) {
  ScHandle service = Install(name_);
  ASSERT_NE(service, nullptr) << GetLastError();
  ScHandle closed = scm_.OpenService(manager_, name_.c_str(), kServiceQueryStatus);
  // Closing removes the pointer from the set of open handles, and from then on it serves only as a
  // lookup key. Open no further handle before the cases run: a new object could get the same
  // address and make `closed` count as open.
  ASSERT_TRUE(scm_.CloseServiceHandle(closed));

  ServiceStatus status;
  struct Case {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"close of null", [&] { return scm_.CloseServiceHandle(nullptr); }},
      {"close twice", [&] { return scm_.CloseServiceHandle(closed); }},
      {"query of a closed handle", [&] { return scm_.QueryServiceStatus(closed, &status); }},
      {"query of the manager", [&] { return scm_.QueryServiceStatus(manager_, &status); }},
      {"a service as manager",
       [&] { return scm_.OpenService(service, name_.c_str(), kServiceAllAccess) != nullptr; }},
      {"delete of the manager", [&] { return scm_.DeleteService(manager_); }},
  };
  // Every case is refused by the set or the kind flag before the native handle is used.
  for (const Case& c : cases) {
    SetLastError(kErrorSuccess);
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(GetLastError(), kErrorInvalidHandle) << c.what;
  }
  EXPECT_TRUE(scm_.CloseServiceHandle(service));
}

TEST(Win32ServiceDispatcherTest, RefusesOutsideAServiceProcess) {
  ServiceControlManager& scm = ServiceControlManager::Default();
  // The name of the first entry is null, so the table is refused before the dispatcher counts as
  // called.
  ServiceTableEntry empty[] = {{nullptr, {}}};
  EXPECT_FALSE(scm.StartServiceCtrlDispatcher(empty));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);

  // No dispatcher is running in this process, so no name can match.
  EXPECT_EQ(scm.RegisterServiceCtrlHandler("Zeltrano", [](uint32_t) {}), 0u);
  EXPECT_EQ(GetLastError(), kErrorServiceNotInExe);

  // Valid states run from 1 to 7. The state is checked before the handle, so the handle 0 does not
  // affect the error.
  for (uint32_t state : {0u, 8u}) {
    ServiceStatus status;
    status.currentState = state;
    EXPECT_FALSE(scm.SetServiceStatus(0, &status)) << state;
    EXPECT_EQ(GetLastError(), kErrorInvalidData) << state;
  }

  // The test service run by hand: its dispatcher cannot connect.
  std::string command = "\"" + ProgramFolder() + "win32_test_service.exe\" ByHand";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &process))
      << ::GetLastError();
  UniqueHandle processHandle(process.hProcess);
  UniqueHandle threadHandle(process.hThread);
  // The exit code is final only once the process has ended, so the wait must come first.
  ASSERT_EQ(::WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_TRUE(::GetExitCodeProcess(process.hProcess, &exitCode));
  // The service's main returns the dispatcher's error as its exit code.
  EXPECT_EQ(exitCode, kErrorFailedServiceControllerConnect);
}

TEST(Win32UserNameTest, GivesTheAccountsNameWithItsSizeProtocol) {
  ServiceControlManager& scm = ServiceControlManager::Default();
  uint32_t size = 0;
  EXPECT_FALSE(scm.GetUserName(nullptr, &size));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  // The size counts the terminating 0 byte, so more than 1 means a name that is not empty.
  ASSERT_GT(size, 1u);

  // Filled with 'x' so that a 0 byte at the end must have been written by the call.
  std::string name(size, 'x');
  // One byte short: for a name of 5 letters the size is 6, `small` goes in as 5 and comes back as
  // 6.
  uint32_t small = size - 1;
  EXPECT_FALSE(scm.GetUserName(name.data(), &small));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(small, size);

  uint32_t exact = size;
  ASSERT_TRUE(scm.GetUserName(name.data(), &exact)) << GetLastError();
  EXPECT_EQ(exact, size);
  EXPECT_EQ(name.back(), '\0');
  // Drops the terminator, which std::string would otherwise count as a character in the
  // comparison.
  name.pop_back();
  const char* variable = std::getenv("USERNAME");
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(Upper(name), Upper(variable));
}

}  // namespace
}  // namespace zeltrano
