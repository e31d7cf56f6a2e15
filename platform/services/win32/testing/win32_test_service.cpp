// The test service of the Windows build: win32_test_service.exe NAME, run by
// the machine's service control manager, connects through the layer's
// dispatcher with a table that holds the service NAME. Its ServiceMain
// behaves as its first argument from StartService says:
//   (none)      registers the handler and reports SERVICE_RUNNING,
//               accepting stop and pause/continue, with the number of
//               ServiceMain's arguments (the service's name included) as
//               its service-specific exit code and, as its Win32 exit code,
//               the error that registering a handler under another
//               service's name gave (0 when that succeeded)
//   slow-stop   the same, but the handler works on for 300 ms after it has
//               reported SERVICE_STOPPED, as a last piece of work
//   silent      returns without a handler or a report
// The handler: stop reports SERVICE_STOPPED, pause SERVICE_PAUSED,
// continue SERVICE_RUNNING, a control of the service's own (128 to 255)
// the state unchanged with the control as the service-specific exit code,
// every other control the state unchanged.
//
// The process ends with 0 when the dispatcher returned true, else with the
// dispatcher's error (so run by hand it ends with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/win32_error.h"
#include "platform/services/service_manager.h"

namespace zeltrano {
namespace {

std::mutex lock;
bool slowStop = false;  // set before the handler is registered
ServiceStatusHandle statusHandle = 0;
ServiceStatus status;

void Report(uint32_t state, uint32_t specific) {
  std::lock_guard<std::mutex> guard(lock);
  status.currentState = state;
  status.serviceSpecificExitCode = specific;
  ServiceControlManager::Default().SetServiceStatus(statusHandle, &status);
}

void Handler(uint32_t control) {
  uint32_t state = 0;
  uint32_t specific = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    state = status.currentState;
    specific = status.serviceSpecificExitCode;
  }
  switch (control) {
    case kServiceControlStop:
      {
        std::lock_guard<std::mutex> guard(lock);
        status.win32ExitCode = 0;
      }
      Report(kServiceStopped, 0);
      if (slowStop) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return;
    case kServiceControlPause:
      Report(kServicePaused, 0);
      return;
    case kServiceControlContinue:
      Report(kServiceRunning, 0);
      return;
    default:
      bool own = control >= kServiceControlUserFirst && control <= kServiceControlUserLast;
      Report(state, own ? control : specific);
  }
}

void ServiceMain(uint32_t argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "silent") == 0) return;
  slowStop = argc > 1 && std::strcmp(argv[1], "slow-stop") == 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    status.serviceType = kServiceWin32OwnProcess;
    status.controlsAccepted = kServiceAcceptStop | kServiceAcceptPauseContinue;
  }
  ServiceControlManager& scm = ServiceControlManager::Default();
  uint32_t otherName = scm.RegisterServiceCtrlHandler("NoSuchService", Handler) == 0 ? GetLastError() : 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    status.win32ExitCode = otherName;
  }
  statusHandle = scm.RegisterServiceCtrlHandler(argv[0], Handler);
  if (statusHandle == 0) return;
  Report(kServiceRunning, argc);
}

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) {
  using namespace zeltrano;
  const char* name = argc > 1 ? argv[1] : "ZeltranoTestService";
  ServiceTableEntry table[] = {{name, ServiceMain}, {nullptr, {}}};
  if (!ServiceControlManager::Default().StartServiceCtrlDispatcher(table)) {
    return static_cast<int>(GetLastError());
  }
  return 0;
}
