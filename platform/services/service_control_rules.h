#pragma once

#include <cstdint>
#include <string_view>

#include "platform/services/service_manager.h"

namespace zeltrano {

// The manager's rules, as Windows applies them, free of the operating
// system. Each check returns ERROR_SUCCESS (0) or the Win32 error code of
// the refusal.

// The access rights that `desiredAccess` stands for once its generic rights
// are mapped onto the specific rights of the manager or of a service.
uint32_t MapManagerAccess(uint32_t desiredAccess);
uint32_t MapServiceAccess(uint32_t desiredAccess);

// What every user may do without administrative rights, as Windows grants
// its users: connect to the manager and enumerate, and query a service's
// status and configuration. Anything more is refused with
// ERROR_ACCESS_DENIED when the manager or the service is opened.
bool UserMayOpenManager(uint32_t desiredAccess);
bool UserMayOpenService(uint32_t desiredAccess);

// ERROR_INVALID_PARAMETER (87) for a control code that ControlService does
// not know: 0, SERVICE_CONTROL_SHUTDOWN (only the system sends it), 11 to
// 127 and everything above 255.
uint32_t CheckControlCode(uint32_t control);

// The service access right that sending `control` needs.
uint32_t AccessForControl(uint32_t control);

// Whether a service with `status` takes `control` now:
//   ERROR_SERVICE_NOT_ACTIVE (1062)         stopped
//   ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061) start- or stop-pending
//   ERROR_INVALID_SERVICE_CONTROL (1052)    stop, pause/continue, parameter
//                                           or binding changes that the
//                                           service does not accept
// Interrogate and the service's own codes (128 to 255) need no acceptance.
uint32_t CheckControlForStatus(uint32_t control, const ServiceStatus& status);

// A service name the manager keeps: 1 to 256 bytes, no '/' or '\', and
// neither "." nor "..".
bool IsValidServiceName(std::string_view name);

// The configuration that CreateService accepts (see service_manager.h).
// `account` null or "LocalSystem" (with or without a ".\" prefix) is the
// local system account.
uint32_t CheckServiceConfig(uint32_t serviceType, uint32_t startType, uint32_t errorControl,
                            const char* binaryPathName, const char* account);

// "STOPPED", "START_PENDING", ... "PAUSED"; "UNKNOWN" for other numbers.
const char* ServiceStateName(uint32_t state);

// A reported status that the manager keeps: its state is 1 to 7.
bool IsValidServiceState(uint32_t state);

}  // namespace zeltrano
