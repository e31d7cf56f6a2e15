/*
 * Starts an installed service from its registry record and, for a foreground run, stays until the
 * service's process ends. RunServiceInForeground checks the rights, opens a notification relay
 * where one is needed, starts the service through StartInstalledService and then waits, returning
 * the result of that wait or -1 with *failure filled in.
 */
#include "platform/services/posix/service_start.h"

#include <cstdlib>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "platform/services/foreground_start.h"
#include "platform/services/posix/notify_relay.h"
#include "platform/services/posix/service_paths.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/service_manager.h"
#include "platform/services/systemd_notify.h"

namespace zeltrano {

uint32_t StartInstalledService(const std::string& name, const std::vector<std::string>& arguments,
                               bool foreground, LaunchResult* result,
                               const std::string& notifySocket) {
  ServiceRecord record;
  uint32_t error = ReadServiceRecord(Registry::Default(), name, &record);
  if (error != kErrorSuccess) return error;
  // The mark is tested before the start type, so a service that is both marked and disabled
  // reports the mark.
  if (record.markedForDelete) return kErrorServiceMarkedForDelete;
  if (record.startType == kServiceDisabled) return kErrorServiceDisabled;

  LaunchRequest request;
  // The stored spelling, not the caller's, goes to the launcher.
  request.serviceName = record.name;
  request.serviceType = record.type;
  request.imagePath = record.imagePath;
  request.arguments = arguments;
  request.environment = record.environment;
  request.foreground = foreground;
  request.notifySocket = notifySocket;
  return LaunchService(request, result);
}

}  // namespace zeltrano

namespace zeltrano {

int RunServiceInForeground(const std::string& name, const std::function<void(uint32_t state)>& started,
                           ForegroundStartFailure* failure) {
  if (!HasAdministrativeRights()) {
    *failure = {"OpenSCManager", kErrorAccessDenied};
    return -1;
  }
  // Under systemd the service's notifications reach systemd through the
  // launcher, the unit's main process.
  NotifyRelay relay;
  // Open runs only when the first two tests pass; without a relay the service is started with an
  // empty socket name.
  const bool relaying = RunBySystemd() && std::getenv(kNotifySocketVariable) != nullptr && relay.Open();
  LaunchResult result;
  uint32_t error = StartInstalledService(name, {}, true, &result, relaying ? relay.name() : std::string());
  if (error != kErrorSuccess) {
    *failure = {"StartService", error};
    return -1;
  }
  // A first state of 0 is passed on as START_PENDING. The callback comes before the wait, which
  // lasts as long as the process.
  started(result.firstState != 0 ? result.firstState : kServiceStartPending);
  return relaying ? relay.ForwardUntilEnd(result.pid) : WaitForServiceProcess(result.pid);
}

}  // namespace zeltrano
