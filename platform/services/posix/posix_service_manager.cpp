// The machine's service control manager: records in the registry, services
// started by the launcher, status and controls through each service's
// control endpoint.

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "platform/services/posix/control_endpoint.h"
#include "platform/services/posix/service_boot_unit.h"
#include "platform/services/posix/service_launcher.h"
#include "platform/services/posix/service_paths.h"
#include "platform/services/posix/service_process.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/posix/service_start.h"
#include "platform/services/service_account.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_wire.h"

namespace zeltrano {

// What an open handle stands for. `access` holds the rights granted at opening, already mapped by
// MapManagerAccess or MapServiceAccess; later calls are checked against it and not against the
// user again.
struct ScHandleObject {
  enum Kind { kManager, kService } kind;
  uint32_t access;
  std::string serviceName;  // as its key spells it
  // Kept from the opening so that Ask can fill in the status of a service without a process and
  // need not read the registry.
  uint32_t serviceType = 0;
};

namespace {

// Also bounds the query in FinishDeletionIfStopped, so creating, opening or deleting a service may
// wait this long for one that does not answer.
constexpr std::chrono::milliseconds kQueryTimeout{5000};
constexpr std::chrono::milliseconds kControlTimeout{30000};

ScHandle FailHandle(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

// Clears the last error too, which matters after a helper such as FinishDeletionIfStopped failed
// on the way to a call that succeeds.
bool Succeed() {
  SetLastError(kErrorSuccess);
  return true;
}

std::string LoginName() { return UserName(geteuid()); }

// Keeps only the set of open handles in memory; what is known of a service comes from its registry
// record and its endpoint at each call. Methods work on a copy of the handle taken by Lookup, so
// handlesLock_ is not held during registry access or a wait for a service.
class PosixServiceManager final : public ServiceControlManager {
 public:
  ScHandle OpenSCManager(const char* machineName, const char* databaseName,
                         uint32_t desiredAccess) override {
    // Null and "" both mean this machine; any other name is refused, its own host name included.
    if (machineName != nullptr && machineName[0] != '\0') {
      return FailHandle(kErrorRpcServerUnavailable);
    }
    // The comparison is exact, and unlike the machine name an empty string is refused here.
    if (databaseName != nullptr && std::strcmp(databaseName, "ServicesActive") != 0) {
      return FailHandle(kErrorDatabaseDoesNotExist);
    }
    if (!HasAdministrativeRights() && !UserMayOpenManager(desiredAccess)) {
      return FailHandle(kErrorAccessDenied);
    }
    return NewHandle({ScHandleObject::kManager, MapManagerAccess(desiredAccess), {}, 0});
  }

  ScHandle CreateService(ScHandle manager, const char* serviceName, const char* displayName,
                         uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                         uint32_t errorControl, const char* binaryPathName, const char*,
                         uint32_t* tagId, const char*, const char* serviceStartName,
                         const char*) override {
    ScHandleObject handle;
    // Lookup has set the last error when it fails, so nullptr is returned as it is.
    if (!Lookup(manager, ScHandleObject::kManager, kScManagerCreateService, &handle)) {
      return nullptr;
    }
    if (serviceName == nullptr || !IsValidServiceName(serviceName)) {
      return FailHandle(kErrorInvalidName);
    }
    // Checked before the registry is touched, so a refused configuration leaves nothing behind.
    uint32_t error =
        CheckServiceConfig(serviceType, startType, errorControl, binaryPathName, serviceStartName);
    if (error != kErrorSuccess) return FailHandle(error);
    if (tagId != nullptr) *tagId = 0;

    Registry& registry = Registry::Default();
    ServiceRecord existing;
    // Creation goes on in two cases: there is no record, or there is one marked for deletion whose
    // service has stopped and can be removed now.
    error = ReadServiceRecord(registry, serviceName, &existing);
    if (error == kErrorSuccess) {
      if (!existing.markedForDelete) return FailHandle(kErrorServiceExists);
      if (!FinishDeletionIfStopped(existing.name)) return FailHandle(kErrorServiceMarkedForDelete);
    } else if (error != kErrorServiceDoesNotExist) {
      return FailHandle(error);
    }

    ServiceRecord record;
    record.name = serviceName;
    record.type = serviceType;
    record.startType = startType;
    record.errorControl = errorControl;
    record.imagePath = binaryPathName;
    // Only a null display name falls back to the service name; an empty one is stored as given.
    record.displayName = displayName != nullptr ? displayName : serviceName;
    record.objectName = "LocalSystem";
    error = WriteServiceRecord(registry, record);
    if (error != kErrorSuccess) return FailHandle(error);
    // The key may have been there before (settings written ahead of the
    // install): the handle takes the key's own spelling.
    ReadServiceRecord(registry, serviceName, &record);
    if (startType == kServiceAutoStart) {
      error = InstallBootUnit(record.name, record.displayName);
      // Undoes the record, so that a failed call does not leave an automatic service that has no
      // boot unit.
      if (error != kErrorSuccess) {
        DeleteServiceKey(registry, record.name);
        return FailHandle(error);
      }
    }
    return NewHandle({ScHandleObject::kService, MapServiceAccess(desiredAccess), record.name,
                      record.type});
  }

  ScHandle OpenService(ScHandle manager, const char* serviceName,
                       uint32_t desiredAccess) override {
    ScHandleObject handle;
    // Asks for no particular right: any open manager handle will do.
    if (!Lookup(manager, ScHandleObject::kManager, 0, &handle)) return nullptr;
    if (serviceName == nullptr || !IsValidServiceName(serviceName)) {
      return FailHandle(kErrorInvalidName);
    }
    bool administrator = HasAdministrativeRights();
    // Comes before the record is read, so a user without the right gets access denied whether or
    // not the service exists.
    if (!administrator && !UserMayOpenService(desiredAccess)) return FailHandle(kErrorAccessDenied);
    ServiceRecord record;
    uint32_t error = ReadServiceRecord(Registry::Default(), serviceName, &record);
    if (error != kErrorSuccess) return FailHandle(error);
    // Completes a deletion that had to wait for the service to stop. While the service still runs,
    // or for a caller who is no administrator, a marked record can still be opened.
    if (record.markedForDelete && administrator && FinishDeletionIfStopped(record.name)) {
      return FailHandle(kErrorServiceDoesNotExist);
    }
    return NewHandle({ScHandleObject::kService, MapServiceAccess(desiredAccess), record.name,
                      record.type});
  }

  bool StartService(ScHandle service, uint32_t argc, const char** args) override {
    ScHandleObject handle;
    if (!Lookup(service, ScHandleObject::kService, kServiceStart, &handle)) return false;
    std::vector<std::string> arguments;
    // A null `args` gives no arguments whatever argc says; a null element becomes "" so that the
    // later ones keep their positions.
    for (uint32_t i = 0; i < argc && args != nullptr; ++i) {
      arguments.emplace_back(args[i] != nullptr ? args[i] : "");
    }
    LaunchResult result;
    uint32_t error = StartInstalledService(handle.serviceName, arguments, false, &result);
    if (error != kErrorSuccess) return Fail(error);
    return Succeed();
  }

  bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override {
    ScHandleObject handle;
    if (!Lookup(service, ScHandleObject::kService, kServiceQueryStatus, &handle)) return false;
    if (status == nullptr) return Fail(kErrorInvalidParameter);
    uint32_t error = kErrorSuccess;
    if (!Ask(handle, "QUERY", kQueryTimeout, status, &error)) return Fail(error);
    return Succeed();
  }

  bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) override {
    ScHandleObject handle;
    // No right is asked for yet, because the one needed depends on the control code; it is checked
    // below once the code is known to be valid.
    if (!Lookup(service, ScHandleObject::kService, 0, &handle)) return false;
    if (status == nullptr) return Fail(kErrorInvalidParameter);
    if (uint32_t error = CheckControlCode(control)) return Fail(error);
    if ((handle.access & AccessForControl(control)) == 0) return Fail(kErrorAccessDenied);
    uint32_t error = kErrorSuccess;
    std::string request = EncodeWireMessage({"CONTROL", std::to_string(control)});
    // False means that no usable answer came. True with an error set is a refusal that still fills
    // *status: a control sent to a stopped service reports kServiceStopped there and fails with
    // kErrorServiceNotActive.
    if (!Ask(handle, request, kControlTimeout, status, &error)) return Fail(error);
    if (error != kErrorSuccess) return Fail(error);
    return Succeed();
  }

  bool DeleteService(ScHandle service) override {
    ScHandleObject handle;
    if (!Lookup(service, ScHandleObject::kService, kAccessDelete, &handle)) return false;
    Registry& registry = Registry::Default();
    ServiceRecord record;
    uint32_t error = ReadServiceRecord(registry, handle.serviceName, &record);
    // The record went away while this handle was open, so the deletion the caller wants has
    // already happened.
    if (error == kErrorServiceDoesNotExist) return Fail(kErrorServiceMarkedForDelete);
    if (error != kErrorSuccess) return Fail(error);
    if (record.markedForDelete) return Fail(kErrorServiceMarkedForDelete);
    // The record carries no mark yet, so the check for one is turned off; a stopped service goes
    // at once and is never marked.
    if (FinishDeletionIfStopped(record.name, /*marked=*/false)) return Succeed();
    // The service still runs or did not answer. Its record stays, marked, until a later call finds
    // it stopped and removes it.
    error = MarkServiceForDelete(registry, record.name);
    if (error != kErrorSuccess) return Fail(error);
    // The service may have stopped meanwhile, before it could see the mark.
    FinishDeletionIfStopped(record.name);
    return Succeed();
  }

  bool CloseServiceHandle(ScHandle handle) override {
    std::lock_guard<std::mutex> guard(handlesLock_);
    // Erasing first makes a second close of the same handle fail with kErrorInvalidHandle and not
    // delete the object twice.
    if (handle == nullptr || handles_.erase(handle) == 0) return Fail(kErrorInvalidHandle);
    delete handle;
    return Succeed();
  }

  bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) override {
    return ServiceProcess::Instance().RunDispatcher(table);
  }

  ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName,
                                                   ServiceHandlerExFunction handler) override {
    return ServiceProcess::Instance().RegisterHandler(serviceName, std::move(handler));
  }

  bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) override {
    return ServiceProcess::Instance().SetStatus(handle, status);
  }

  bool GetUserName(char* buffer, uint32_t* size) override {
    if (size == nullptr) return Fail(kErrorInvalidParameter);
    std::string name = ServiceProcess::Instance().StartedAsService() ? "SYSTEM" : LoginName();
    // Counts the terminating NUL: "SYSTEM" needs 7, so a size of 6 fails and *size becomes 7. A
    // null buffer can thus be used to ask for the size.
    uint32_t needed = static_cast<uint32_t>(name.size() + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return Fail(kErrorInsufficientBuffer);
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return Succeed();
  }

 private:
  // Registers the object, which then lives until CloseServiceHandle deletes it. Sets the last
  // error to success for the methods that return its result.
  ScHandle NewHandle(ScHandleObject object) {
    ScHandle handle = new ScHandleObject(std::move(object));
    std::lock_guard<std::mutex> guard(handlesLock_);
    handles_.insert(handle);
    SetLastError(kErrorSuccess);
    return handle;
  }

  // Copies the open handle of `kind` into *object when it holds `access`.
  bool Lookup(ScHandle handle, ScHandleObject::Kind kind, uint32_t access,
              ScHandleObject* object) {
    std::lock_guard<std::mutex> guard(handlesLock_);
    // Membership is tested before the pointer is followed, so a closed or made-up handle is
    // rejected without being read.
    if (handle == nullptr || handles_.count(handle) == 0 || handle->kind != kind) {
      return Fail(kErrorInvalidHandle);
    }
    // Every requested bit must be held; an `access` of 0 passes for any handle of the right kind.
    if ((handle->access & access) != access) return Fail(kErrorAccessDenied);
    *object = *handle;
    return true;
  }

  // Sends a request to the service's endpoint. A service without a live
  // process answers as stopped: a query succeeds, a control fails with
  // ERROR_SERVICE_NOT_ACTIVE.
  bool Ask(const ScHandleObject& handle, const std::string& request,
           std::chrono::milliseconds timeout, ServiceStatus* status, uint32_t* error) {
    std::string reply;
    switch (RequestControlEndpoint(handle.serviceName, request, timeout, &reply, error)) {
      case EndpointReply::kAnswered:
        if (!DecodeStatusReply(reply, error, status)) {
          *error = kErrorInvalidData;
          return false;
        }
        return true;
      case EndpointReply::kNoService:
        *status = ServiceStatus{};
        status->serviceType = handle.serviceType;
        status->currentState = kServiceStopped;
        *error = request == "QUERY" ? kErrorSuccess : kErrorServiceNotActive;
        return true;
      case EndpointReply::kTimedOut:
        *error = kErrorServiceRequestTimeout;
        return false;
      // RequestControlEndpoint has already put the reason in *error.
      case EndpointReply::kFailed:
        return false;
    }
    return false;
  }

  // Removes a service that has stopped and whose process has ended (or
  // that never ran); true when it is gone. With `marked`, only a service
  // marked for deletion. A process that has reported SERVICE_STOPPED may
  // still be at its last work, which may open the service: its record
  // stays until it has ended.
  bool FinishDeletionIfStopped(const std::string& name, bool marked = true) {
    ScHandleObject probe{ScHandleObject::kService, 0, name, 0};
    ServiceStatus status;
    uint32_t error = kErrorSuccess;
    // The order matters: the state is valid only once Ask has succeeded. A query that times out
    // counts as not stopped, so the record is kept.
    if (!Ask(probe, "QUERY", kQueryTimeout, &status, &error) ||
        status.currentState != kServiceStopped || ServiceProcessIsAlive(name)) {
      return false;
    }
    Registry& registry = Registry::Default();
    // Reads the record afresh, since the service may have been deleted, or created again without a
    // mark, after the caller looked. No readable record counts as gone; an unmarked one is left
    // alone.
    if (marked) {
      ServiceRecord record;
      if (ReadServiceRecord(registry, name, &record) != kErrorSuccess) return true;
      if (!record.markedForDelete) return false;
    }
    error = DeleteServiceKey(registry, name);
    // A key that is already missing is as good as deleted.
    if (error != kErrorSuccess && error != kErrorFileNotFound) return Fail(error);
    RemoveBootUnit(name);
    return true;
  }

  std::mutex handlesLock_;
  // The open handles; presence in this set is what makes a handle valid. Guarded by handlesLock_.
  std::unordered_set<ScHandle> handles_;
};

}  // namespace

ServiceControlManager& ServiceControlManager::Default() {
  static PosixServiceManager* manager = new PosixServiceManager;  // used until the process ends
  return *manager;
}

}  // namespace zeltrano
