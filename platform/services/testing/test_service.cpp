// The test service: this test program, started by the launcher with
// "--zeltrano-test-service=<behaviour>" in its ImagePath, runs as a service
// instead of running tests. It reports what it sees on its standard output
// (the service's .out file) and behaves as told:
//   zeltrano       the handler table of the Zeltrano service: stop reports
//                  SERVICE_STOPPED, pause SERVICE_PAUSED, continue
//                  SERVICE_RUNNING, every other control the state unchanged;
//                  the handler (an extended one) fails control 201 with
//                  ERROR_DISK_FULL (112)
//   gated          the same, but ServiceMain first opens the FIFO
//                  <folder>/in-main for writing and then <folder>/release
//                  for reading (the folder follows the behaviour), so a test
//                  holds the service in its start
//   linger         the same, but once the dispatcher has returned the
//                  process opens its service and queries it, as a last
//                  piece of work does, says "after-stop open <1 or 0>
//                  <error> state <state>", and then opens <folder>/release
//                  for reading before it ends, so a test holds a stopped
//                  process alive
//   stop-pending   the same, but stop reports SERVICE_STOP_PENDING
//   fail-start     ServiceMain reports SERVICE_STOPPED at once
//   silent         ServiceMain returns without a handler or a report
//   wrong-table    the dispatcher table names another service
//   exit           ends before it calls the dispatcher
//   no-dispatcher  never calls the dispatcher

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/services/service_image_path.h"
#include "platform/services/service_manager.h"
#include "platform/services/testing/service_manager_fixture.h"

namespace zeltrano {
namespace {

std::string behaviour;
std::vector<std::string> extraArguments;
ServiceStatusHandle statusHandle = 0;
ServiceStatus status;
std::thread::id dispatcherThread;

void Say(const std::string& line) {
  std::string text = line + "\n";
  [[maybe_unused]] ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

void Report(uint32_t state) {
  status.currentState = state;
  ServiceControlManager::Default().SetServiceStatus(statusHandle, &status);
}

uint32_t Handler(uint32_t control) {
  bool onDispatcher = std::this_thread::get_id() == dispatcherThread;
  Say("handler " + std::to_string(control) + " dispatcher-thread " + (onDispatcher ? "yes" : "no"));
  switch (control) {
    case kServiceControlStop:
      Report(behaviour == "stop-pending" ? kServiceStopPending : kServiceStopped);
      break;
    case kServiceControlPause:
      Report(kServicePaused);
      break;
    case kServiceControlContinue:
      Report(kServiceRunning);
      break;
    default:
      Report(status.currentState);
      break;
  }
  return control == 201 ? kErrorDiskFull : kErrorSuccess;
}

void ServiceMain(uint32_t argc, char** argv) {
  std::string words;
  for (uint32_t i = 0; i < argc; ++i) words += std::string(i > 0 ? "," : "") + argv[i];
  Say("service-main " + words + " dispatcher-thread " +
      (std::this_thread::get_id() == dispatcherThread ? "yes" : "no"));
  if (behaviour == "silent") return;
  statusHandle = ServiceControlManager::Default().RegisterServiceCtrlHandlerEx(argv[0], Handler);
  if (statusHandle == 0) {
    Say("register failed " + std::to_string(GetLastError()));
    return;
  }
  status.serviceType = kServiceWin32OwnProcess;
  status.controlsAccepted = kServiceAcceptStop | kServiceAcceptPauseContinue;
  if (behaviour == "gated" && !extraArguments.empty()) {
    int inMain = open((extraArguments[0] + "/in-main").c_str(), O_WRONLY);
    int release = open((extraArguments[0] + "/release").c_str(), O_RDONLY);
    close(inMain);
    close(release);
  }
  if (behaviour == "fail-start") {
    status.win32ExitCode = 1;
    Report(kServiceStopped);
    return;
  }
  Report(kServiceRunning);
}

int RunTestService() {
  Say("pid " + std::to_string(getpid()));
  char name[64] = {};
  uint32_t size = 60;
  ServiceControlManager& manager = ServiceControlManager::Default();
  Say(std::string("user ") + (manager.GetUserName(name, &size) ? name : "?"));
  if (behaviour == "exit") return 3;
  if (behaviour == "no-dispatcher") {
    while (true) pause();
  }
  dispatcherThread = std::this_thread::get_id();
  const char* tableName = behaviour == "wrong-table" ? "SomeOtherService" : kTestServiceName;
  ServiceTableEntry table[] = {{tableName, ServiceMain}, {nullptr, {}}};
  bool connected = manager.StartServiceCtrlDispatcher(table);
  Say("dispatcher returned " + std::to_string(connected) + " " + std::to_string(GetLastError()));
  if (behaviour == "linger" && !extraArguments.empty()) {
    ScHandle scm = manager.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ScHandle service = manager.OpenService(scm, kTestServiceName, kServiceAllAccess);
    uint32_t error = GetLastError();
    ServiceStatus now;
    bool queried = service != nullptr && manager.QueryServiceStatus(service, &now);
    Say("after-stop open " + std::to_string(service != nullptr) + " " + std::to_string(error) +
        " state " + (queried ? std::to_string(now.currentState) : "?"));
    if (service != nullptr) manager.CloseServiceHandle(service);
    if (scm != nullptr) manager.CloseServiceHandle(scm);
    close(open((extraArguments[0] + "/release").c_str(), O_RDONLY));
  }
  return 0;
}

// Runs before the tests' main when this program is started as the test
// service, and ends the process then.
const bool kRunsAsTestService = [] {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  for (size_t start = 0; start < commandLine.size();) {
    size_t end = commandLine.find('\0', start);
    if (end == std::string::npos) end = commandLine.size();
    words.push_back(commandLine.substr(start, end - start));
    start = end + 1;
  }
  const std::string flag = "--zeltrano-test-service=";
  if (words.size() < 2 || words[1].rfind(flag, 0) != 0) return false;
  behaviour = words[1].substr(flag.size());
  extraArguments.assign(words.begin() + 2, words.end());
  std::exit(RunTestService());
}();

}  // namespace

// Defined here so that a program that uses the fixture links this file,
// and with it the start as the test service above.
std::string TestServiceImagePath(const std::string& behaviour,
                                 const std::vector<std::string>& arguments,
                                 const std::string& program) {
  std::string imagePath = QuotedImagePath(program.empty() ? GetModuleFileName() : program);
  imagePath += " --zeltrano-test-service=" + behaviour;
  for (const std::string& argument : arguments) imagePath += " " + QuotedImagePath(argument);
  return imagePath;
}

}  // namespace zeltrano
