#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/posix/service_launcher.h"

namespace zeltrano {

// Starts the installed service `name` (any case) from its record: the work
// of StartService, also in the foreground for the boot unit. Returns
// ERROR_SUCCESS or the Win32 error of StartService (service_manager.h);
// checks no rights of its own. `notifySocket`: LaunchRequest::notifySocket.
uint32_t StartInstalledService(const std::string& name, const std::vector<std::string>& arguments,
                               bool foreground, LaunchResult* result,
                               const std::string& notifySocket = {});

}  // namespace zeltrano
