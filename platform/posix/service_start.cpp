/*
 * Starts a service from its stored record: reads it by name from the default registry, turns away
 * services that may not start, and passes the rest to LaunchService, whose result code it returns.
 */
#include "platform/posix/service_start.h"

#include "platform/posix/service_records.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/win32_error.h"

namespace zeltrano {

uint32_t StartInstalledService(const std::string& name, const std::vector<std::string>& arguments,
                               bool foreground, LaunchResult* result) {
  ServiceRecord record;
  uint32_t error = ReadServiceRecord(Registry::Default(), name, &record);
  if (error != kErrorSuccess) return error;
  // Tested before the start type, so a disabled service awaiting deletion reports the deletion.
  if (record.markedForDelete) return kErrorServiceMarkedForDelete;
  if (record.startType == kServiceDisabled) return kErrorServiceDisabled;

  LaunchRequest request;
  request.serviceName = record.name;
  request.serviceType = record.type;
  request.imagePath = record.imagePath;
  request.arguments = arguments;
  request.foreground = foreground;
  return LaunchService(request, result);
}

}  // namespace zeltrano
