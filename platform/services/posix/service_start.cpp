#include "platform/services/posix/service_start.h"

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "platform/services/foreground_start.h"
#include "platform/services/posix/service_paths.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/service_manager.h"

namespace zeltrano {

uint32_t StartInstalledService(const std::string& name, const std::vector<std::string>& arguments,
                               bool foreground, LaunchResult* result) {
  ServiceRecord record;
  uint32_t error = ReadServiceRecord(Registry::Default(), name, &record);
  if (error != kErrorSuccess) return error;
  if (record.markedForDelete) return kErrorServiceMarkedForDelete;
  if (record.startType == kServiceDisabled) return kErrorServiceDisabled;

  LaunchRequest request;
  request.serviceName = record.name;
  request.serviceType = record.type;
  request.imagePath = record.imagePath;
  request.arguments = arguments;
  request.environment = record.environment;
  request.foreground = foreground;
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
  LaunchResult result;
  uint32_t error = StartInstalledService(name, {}, true, &result);
  if (error != kErrorSuccess) {
    *failure = {"StartService", error};
    return -1;
  }
  started(result.firstState != 0 ? result.firstState : kServiceStartPending);
  return WaitForServiceProcess(result.pid);
}

}  // namespace zeltrano
