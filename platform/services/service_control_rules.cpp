/*
 * Decides which access and control requests are allowed and whether names, states and
 * configurations are valid, from the arguments alone. The access checks turn generic rights into
 * specific ones before comparing them. A control passes two checks: CheckControlCode looks at the
 * code when a request arrives, CheckControlForStatus at the service's state and accepted controls
 * when its turn comes.
 */
#include "platform/services/service_control_rules.h"

#include <cstring>
#include <strings.h>

#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

constexpr uint32_t kReadControl = 0x00020000;
constexpr uint32_t kGenericMask = kGenericAll | kGenericExecute | kGenericWrite | kGenericRead;

}  // namespace

// Generic bits are taken out and replaced by specific rights, while specific bits in the request
// pass through unchanged. Generic rights combine, so read and write together give the union of
// both sets.
uint32_t MapManagerAccess(uint32_t desiredAccess) {
  uint32_t access = desiredAccess & ~kGenericMask;
  if (desiredAccess & kGenericRead) {
    access |= kReadControl | kScManagerEnumerateService | kScManagerQueryLockStatus;
  }
  if (desiredAccess & kGenericWrite) access |= kScManagerCreateService | kScManagerModifyBootConfig;
  if (desiredAccess & kGenericExecute) access |= kScManagerConnect | kScManagerLock;
  if (desiredAccess & kGenericAll) access |= kScManagerAllAccess;
  return access;
}

// Allowed if no right is left after removing those in kUserAccess. kGenericRead passes, while
// kGenericExecute fails because it brings kScManagerLock; a request for 0 passes.
bool UserMayOpenManager(uint32_t desiredAccess) {
  constexpr uint32_t kUserAccess =
      kReadControl | kScManagerConnect | kScManagerEnumerateService | kScManagerQueryLockStatus;
  return (MapManagerAccess(desiredAccess) & ~kUserAccess) == 0;
}

// Unlike at the manager, kGenericRead is refused here: it includes kServiceInterrogate, which is
// not in kUserAccess.
bool UserMayOpenService(uint32_t desiredAccess) {
  constexpr uint32_t kUserAccess =
      kReadControl | kServiceQueryConfig | kServiceQueryStatus | kServiceEnumerateDependents;
  return (MapServiceAccess(desiredAccess) & ~kUserAccess) == 0;
}

uint32_t MapServiceAccess(uint32_t desiredAccess) {
  uint32_t access = desiredAccess & ~kGenericMask;
  if (desiredAccess & kGenericRead) {
    access |= kReadControl | kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate |
              kServiceEnumerateDependents;
  }
  if (desiredAccess & kGenericWrite) access |= kReadControl | kServiceChangeConfig;
  if (desiredAccess & kGenericExecute) {
    access |= kReadControl | kServiceStart | kServiceStop | kServicePauseContinue |
              kServiceUserDefinedControl;
  }
  if (desiredAccess & kGenericAll) access |= kServiceAllAccess;
  return access;
}

uint32_t CheckControlCode(uint32_t control) {
  // In the Windows numbering this takes 1 to 10 without 5, and 128 to 255. Shutdown lies inside
  // the first range and so has to be excluded by name.
  bool known = (control >= kServiceControlStop && control <= kServiceControlNetBindDisable &&
                control != kServiceControlShutdown) ||
               (control >= kServiceControlUserFirst && control <= kServiceControlUserLast);
  return known ? kErrorSuccess : kErrorInvalidParameter;
}

uint32_t AccessForControl(uint32_t control) {
  switch (control) {
    case kServiceControlStop:
      return kServiceStop;
    case kServiceControlInterrogate:
      return kServiceInterrogate;
    case kServiceControlPause:
    case kServiceControlContinue:
    case kServiceControlParamChange:
    case kServiceControlNetBindAdd:
    case kServiceControlNetBindRemove:
    case kServiceControlNetBindEnable:
    case kServiceControlNetBindDisable:
      return kServicePauseContinue;
    // Codes that CheckControlCode refuses would also end up here, so this function does not
    // replace that check.
    default:
      return kServiceUserDefinedControl;
  }
}

uint32_t CheckControlForStatus(uint32_t control, const ServiceStatus& status) {
  // The state is judged before the code, so a service that is starting or stopping is refused even
  // an interrogate.
  switch (status.currentState) {
    case kServiceStopped:
      return kErrorServiceNotActive;
    case kServiceStartPending:
    case kServiceStopPending:
      return kErrorServiceCannotAcceptCtrl;
    default:
      break;
  }
  uint32_t needed = 0;
  switch (control) {
    case kServiceControlStop:
      needed = kServiceAcceptStop;
      break;
    case kServiceControlPause:
    case kServiceControlContinue:
      needed = kServiceAcceptPauseContinue;
      break;
    case kServiceControlParamChange:
      needed = kServiceAcceptParamChange;
      break;
    case kServiceControlNetBindAdd:
    case kServiceControlNetBindRemove:
    case kServiceControlNetBindEnable:
    case kServiceControlNetBindDisable:
      needed = kServiceAcceptNetBindChange;
      break;
    // Interrogate and user-defined codes need no accept bit.
    default:
      return kErrorSuccess;
  }
  return (status.controlsAccepted & needed) ? kErrorSuccess : kErrorInvalidServiceControl;
}

bool IsValidServiceName(std::string_view name) {
  // "." and ".." would name folders where the service's files go.
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  // Either slash would lead to a deeper path, the backslash also in the registry path that KeyPath
  // builds. The limit above counts bytes, not characters.
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

uint32_t CheckServiceConfig(uint32_t serviceType, uint32_t startType, uint32_t errorControl,
                            const char* binaryPathName, const char* account) {
  // The interactive flag may accompany either type, so it is masked off: 0x110 is judged as 0x10.
  // A value with both process bits, 0x30, equals neither and is refused.
  uint32_t process = serviceType & ~kServiceInteractiveProcess;
  if (process != kServiceWin32OwnProcess && process != kServiceWin32ShareProcess) {
    return kErrorInvalidParameter;
  }
  if (startType != kServiceAutoStart && startType != kServiceDemandStart &&
      startType != kServiceDisabled) {
    return kErrorInvalidParameter;
  }
  if (errorControl > kServiceErrorCritical) return kErrorInvalidParameter;
  if (binaryPathName == nullptr || binaryPathName[0] == '\0') return kErrorInvalidParameter;
  // A null account is accepted; the two spellings of LocalSystem match in any case.
  if (account != nullptr && strcasecmp(account, "LocalSystem") != 0 &&
      strcasecmp(account, ".\\LocalSystem") != 0) {
    return kErrorInvalidServiceAccount;
  }
  return kErrorSuccess;
}

const char* ServiceStateName(uint32_t state) {
  switch (state) {
    case kServiceStopped:
      return "STOPPED";
    case kServiceStartPending:
      return "START_PENDING";
    case kServiceStopPending:
      return "STOP_PENDING";
    case kServiceRunning:
      return "RUNNING";
    case kServiceContinuePending:
      return "CONTINUE_PENDING";
    case kServicePausePending:
      return "PAUSE_PENDING";
    case kServicePaused:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

bool IsValidServiceState(uint32_t state) {
  // The states are consecutive numbers starting above 0, which leaves 0 free for SetStatus to mean
  // that nothing was reported yet.
  return state >= kServiceStopped && state <= kServicePaused;
}

}  // namespace zeltrano
