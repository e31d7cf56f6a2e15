#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"

namespace zeltrano {

// A service control manager in memory, for tests of the service host.
//
// The manager's side keeps installed services with a status that the test
// sets, and a log of every call. Controls sent to an installed service
// change its state as a well-behaved service would (stop: stopped, pause:
// paused, continue: running, others: unchanged; ERROR_SERVICE_NOT_ACTIVE
// when stopped) unless the service runs in StartServiceCtrlDispatcher of
// this same fake, whose handler then gets them.
//
// The service's side runs for real: StartServiceCtrlDispatcher calls
// ServiceMain on a new thread and runs the handler, on its own thread, for
// each control that SendControl (or ControlService) hands it; it returns
// once the service has reported SERVICE_STOPPED.
//
// With a registry, CreateService and DeleteService also write and remove
// the service's key (as the real manager does), so that code that tests
// the key's existence sees the installation.
class FakeServiceManager final : public ServiceControlManager {
 public:
  explicit FakeServiceManager(Registry* registry = nullptr) : registry_(registry) {}
  ~FakeServiceManager() override;

  // What the service record holds after CreateService.
  struct Record {
    uint32_t serviceType = 0;
    uint32_t startType = 0;
    uint32_t errorControl = 0;
    std::string binaryPathName;
    std::string displayName;
    std::string account;  // empty: the local system account
  };

  // ---- What the test sets ----

  // OpenSCManager fails with this code unless it is ERROR_SUCCESS.
  void SetOpenManagerError(uint32_t code);
  // The name that GetUserName reports ("SYSTEM" to begin with).
  void SetUserName(const std::string& name);
  // False: StartServiceCtrlDispatcher fails with
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, as in a process started by hand.
  void SetStartedAsService(bool started);
  // Installs `name` as if CreateService had run, in `state`.
  void AddService(const std::string& name, uint32_t state = kServiceStopped);
  void SetState(const std::string& name, uint32_t state);
  // The next queries of `name` read these states, one each; the last one
  // then stays.
  void ScriptStates(const std::string& name, std::vector<uint32_t> states);
  // The calls of `call` ("OpenSCManager", "CreateService", "OpenService",
  // "QueryServiceStatus", "ControlService", "DeleteService") fail with
  // `error` once `after` of them have gone through; they are still logged.
  void FailCall(const std::string& call, uint32_t error, int after = 0);

  // ---- What the test reads ----

  bool HasService(const std::string& name) const;
  Record RecordOf(const std::string& name) const;
  ServiceStatus StatusOf(const std::string& name) const;
  // Every call, one text each: "OpenSCManager 0xf003f", "CreateService
  // Zeltrano", "OpenService Zeltrano 0xf01ff", "StartService Zeltrano",
  // "QueryServiceStatus Zeltrano", "ControlService Zeltrano 2",
  // "DeleteService Zeltrano", "CloseServiceHandle Zeltrano" (the manager's
  // handle: "CloseServiceHandle manager"), "StartServiceCtrlDispatcher",
  // "RegisterServiceCtrlHandlerEx Zeltrano", "SetServiceStatus 4",
  // "GetUserName".
  std::vector<std::string> Calls() const;
  void ClearCalls();
  // The statuses the hosted service reported, in order.
  std::vector<ServiceStatus> Reports() const;
  // Handles not yet closed.
  size_t OpenHandles() const;

  // ---- Driving the hosted service ----

  // Waits until StartServiceCtrlDispatcher runs the service and has had at
  // least `count` reports; false when `timeout` passes first.
  bool WaitForReports(size_t count, std::chrono::milliseconds timeout);
  // Hands `control` to the hosted service's handler on the dispatcher's
  // thread and returns the status once the handler has returned; controls
  // that the service's state refuses fail as ControlService would
  // (*error receives the code; when the handler ran, what it returned).
  ServiceStatus SendControl(uint32_t control, uint32_t* error = nullptr);
  // The thread that runs StartServiceCtrlDispatcher (and the handler).
  std::thread::id DispatcherThread() const;

  // ---- ServiceControlManager ----

  ScHandle OpenSCManager(const char* machineName, const char* databaseName,
                         uint32_t desiredAccess) override;
  ScHandle CreateService(ScHandle manager, const char* serviceName, const char* displayName,
                         uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                         uint32_t errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password) override;
  ScHandle OpenService(ScHandle manager, const char* serviceName, uint32_t desiredAccess) override;
  bool StartService(ScHandle service, uint32_t argc, const char** args) override;
  bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
  bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) override;
  bool DeleteService(ScHandle service) override;
  bool CloseServiceHandle(ScHandle handle) override;
  bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) override;
  ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName,
                                                   ServiceHandlerExFunction handler) override;
  bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) override;
  bool GetUserName(char* buffer, uint32_t* size) override;

 private:
  struct Service {
    std::string name;  // as installed
    Record record;
    ServiceStatus status;
    std::deque<uint32_t> scriptedStates;
    bool markedForDelete = false;  // deleted while not stopped: goes at its stop
  };
  struct PendingControl {
    uint32_t control;
    bool done = false;
    uint32_t error = 0;
    ServiceStatus status;
  };

  // An open handle: the manager's (empty name) or a service's.
  struct Handle {
    std::string service;
    uint32_t access = 0;
  };

  ScHandle NewHandle(Handle handle);
  // The open handle's service (installed or not), or false with the last
  // error set; the caller holds lock_.
  bool ServiceOf(ScHandle handle, std::string* name);
  // True, with the last error set, when `call` is to fail now; the caller
  // holds lock_.
  bool FailsNow(const std::string& call);
  Service* Find(const std::string& name);
  // Removes the service and its key; false with the registry's error.
  bool Remove(const std::string& name);
  const Service* Find(const std::string& name) const;
  // Hands a control to the hosted service and waits; the caller holds lock_.
  ServiceStatus Dispatch(std::unique_lock<std::mutex>& guard, uint32_t control, uint32_t* error);

  Registry* registry_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  uint32_t openManagerError_ = 0;
  std::string userName_ = "SYSTEM";
  bool startedAsService_ = true;
  std::map<std::string, Service> services_;  // by folded name
  std::map<ScHandle, Handle> handles_;
  uintptr_t nextHandle_ = 0x1000;
  std::vector<std::string> calls_;
  struct ScriptedFailure {
    uint32_t error = 0;
    int after = 0;
  };
  std::map<std::string, ScriptedFailure> failures_;  // by call

  // The hosted service.
  bool dispatcherCalled_ = false;
  bool dispatching_ = false;
  std::thread::id dispatcherThread_;
  std::string hostedName_;
  ServiceHandlerExFunction handler_;
  ServiceStatus hostedStatus_;
  bool hostedStopped_ = false;
  std::vector<ServiceStatus> reports_;
  std::deque<PendingControl*> controls_;
};

}  // namespace zeltrano
