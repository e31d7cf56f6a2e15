/*
 * Plays the service manager in memory for tests: services live in a map, handles are tokens, calls
 * are logged and failures can be scripted. One service can also be hosted for real:
 * StartServiceCtrlDispatcher runs its main function on a second thread and works through controls
 * that Dispatch queues from other threads, while SetServiceStatus records the service's reports.
 * The hosted status is kept apart from the map's entry until the dispatcher ends. lock_ guards the
 * shared state and wake_ signals its changes; helpers such as Find, NewHandle, FailsNow and
 * Dispatch expect the caller to hold lock_.
 */
#include "platform/services/testing/fake_service_manager.h"

#include <cstring>

#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/registry/registry_names.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/service_control_rules.h"

namespace zeltrano {
namespace {

// The one status handle given out; it is not 0, because RegisterServiceCtrlHandlerEx returns 0 on
// failure.
constexpr ServiceStatusHandle kStatusHandle = 0xFA4E;

// Clears the last error, so a test that reads it after a good call does not see an earlier
// failure.
bool Succeed() {
  SetLastError(kErrorSuccess);
  return true;
}

ServiceStatus StoppedStatus(uint32_t serviceType) {
  ServiceStatus status;
  status.serviceType = serviceType;
  status.currentState = kServiceStopped;
  return status;
}

}  // namespace

FakeServiceManager::~FakeServiceManager() = default;

void FakeServiceManager::SetOpenManagerError(uint32_t code) {
  std::lock_guard<std::mutex> guard(lock_);
  openManagerError_ = code;
}

void FakeServiceManager::SetUserName(const std::string& name) {
  std::lock_guard<std::mutex> guard(lock_);
  userName_ = name;
}

void FakeServiceManager::SetStartedAsService(bool started) {
  std::lock_guard<std::mutex> guard(lock_);
  startedAsService_ = started;
}

// Adds a service directly, without a handle, a logged call or a registry record. An entry whose
// folded name is the same is replaced.
void FakeServiceManager::AddService(const std::string& name, uint32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  Service service;
  service.name = name;
  service.record.serviceType = kServiceWin32OwnProcess | kServiceInteractiveProcess;
  service.record.startType = kServiceAutoStart;
  service.record.errorControl = kServiceErrorNormal;
  service.record.displayName = name;
  service.status = StoppedStatus(kServiceWin32OwnProcess);
  service.status.currentState = state;
  // A stopped service accepts no controls. SetState changes the state alone, so a service added as
  // stopped keeps this empty mask until StartService sets it.
  if (state != kServiceStopped) {
    service.status.controlsAccepted = kServiceAcceptStop | kServiceAcceptPauseContinue;
  }
  services_[FoldRegistryName(name)] = service;
}

void FakeServiceManager::SetState(const std::string& name, uint32_t state) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Service* service = Find(name)) service->status.currentState = state;
}

// Queues the states that later QueryServiceStatus calls report, replacing an earlier script.
// Unknown names are ignored.
void FakeServiceManager::ScriptStates(const std::string& name, std::vector<uint32_t> states) {
  std::lock_guard<std::mutex> guard(lock_);
  if (Service* service = Find(name)) service->scriptedStates.assign(states.begin(), states.end());
}

// Lets `after` calls through and fails the ones that follow. With after = 2 the first two calls
// pass, and the third and later ones fail until the entry is replaced.
void FakeServiceManager::FailCall(const std::string& call, uint32_t error, int after) {
  std::lock_guard<std::mutex> guard(lock_);
  failures_[call] = {error, after};
}

// Counts down the script for one call and, once it is used up, sets the scripted error. The entry
// stays in the map, so the failure repeats.
bool FakeServiceManager::FailsNow(const std::string& call) {
  auto found = failures_.find(call);
  if (found == failures_.end()) return false;
  if (found->second.after > 0) {
    --found->second.after;
    return false;
  }
  SetLastError(found->second.error);
  return true;
}

bool FakeServiceManager::HasService(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  return Find(name) != nullptr;
}

// An unknown name gives a default record; HasService tells the two cases apart.
FakeServiceManager::Record FakeServiceManager::RecordOf(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Service* service = Find(name);
  return service != nullptr ? service->record : Record{};
}

// Reads the map's entry, which does not follow a hosted service's reports until
// StartServiceCtrlDispatcher copies the last one at its end. QueryServiceStatus gives the live
// status.
ServiceStatus FakeServiceManager::StatusOf(const std::string& name) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Service* service = Find(name);
  return service != nullptr ? service->status : ServiceStatus{};
}

std::vector<std::string> FakeServiceManager::Calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

void FakeServiceManager::ClearCalls() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

std::vector<ServiceStatus> FakeServiceManager::Reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

size_t FakeServiceManager::OpenHandles() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handles_.size();
}

// Succeeds only while the dispatcher runs. Once it has ended, the wait times out and returns
// false, even if enough reports were recorded.
bool FakeServiceManager::WaitForReports(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  return wake_.wait_for(guard, timeout, [&] { return dispatching_ && reports_.size() >= count; });
}

// Sends a control to the hosted service without a handle or a logged call, and blocks until it is
// answered. If the dispatcher has not started yet, this waits for it without a time limit.
ServiceStatus FakeServiceManager::SendControl(uint32_t control, uint32_t* error) {
  std::unique_lock<std::mutex> guard(lock_);
  uint32_t ignored = 0;
  return Dispatch(guard, control, error != nullptr ? error : &ignored);
}

std::thread::id FakeServiceManager::DispatcherThread() const {
  std::lock_guard<std::mutex> guard(lock_);
  return dispatcherThread_;
}

// Hands a control to the dispatcher's loop and waits for its answer. It must not run on the
// dispatcher's own thread, for instance from the control handler, because that thread would then
// wait for itself.
ServiceStatus FakeServiceManager::Dispatch(std::unique_lock<std::mutex>& guard, uint32_t control,
                                           uint32_t* error) {
  wake_.wait(guard, [this] { return dispatching_ || hostedStopped_; });
  // After the stop nobody takes controls from the queue, so the answer is the last status with an
  // error.
  if (hostedStopped_) {
    *error = kErrorServiceNotActive;
    return hostedStatus_;
  }
  // The queue holds a pointer to this local. It stays valid because this call returns only after
  // `done` is set, either in the loop or when the dispatcher empties the queue at its end.
  PendingControl pending;
  pending.control = control;
  controls_.push_back(&pending);
  wake_.notify_all();
  // Waiting releases lock_, which lets the dispatcher take the control and the handler report a
  // status.
  wake_.wait(guard, [&] { return pending.done; });
  *error = pending.error;
  return pending.status;
}

// Tokens come from a counter, so closing a handle does not give its value to the next one. An
// empty service name in the entry marks a manager handle.
ScHandle FakeServiceManager::NewHandle(Handle handle) {
  ScHandle token = reinterpret_cast<ScHandle>(nextHandle_++);
  handles_[token] = std::move(handle);
  SetLastError(kErrorSuccess);
  return token;
}

// Resolves a service handle to its name. A manager handle is refused just like an unknown one.
bool FakeServiceManager::ServiceOf(ScHandle handle, std::string* name) {
  auto found = handles_.find(handle);
  if (found == handles_.end() || found->second.service.empty()) return Fail(kErrorInvalidHandle);
  *name = found->second.service;
  return true;
}

// Looks up by folded name, the same key that AddService and CreateService store under. The pointer
// is good only until the entry is erased, so it must not be used after lock_ has been released.
FakeServiceManager::Service* FakeServiceManager::Find(const std::string& name) {
  auto found = services_.find(FoldRegistryName(name));
  return found == services_.end() ? nullptr : &found->second;
}

const FakeServiceManager::Service* FakeServiceManager::Find(const std::string& name) const {
  auto found = services_.find(FoldRegistryName(name));
  return found == services_.end() ? nullptr : &found->second;
}

ScHandle FakeServiceManager::OpenSCManager(const char*, const char*, uint32_t desiredAccess) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(StringPrintf("OpenSCManager 0x%x", desiredAccess));
  // A scripted failure comes first; openManagerError_ then fails each open until it is set back to
  // kErrorSuccess.
  if (FailsNow("OpenSCManager")) return nullptr;
  if (openManagerError_ != kErrorSuccess) {
    SetLastError(openManagerError_);
    return nullptr;
  }
  return NewHandle({"", desiredAccess});
}

// Checks the handle, the name, the configuration and then duplicates; the first failure decides
// the error. The service starts out stopped.
ScHandle FakeServiceManager::CreateService(ScHandle manager, const char* serviceName,
                                           const char* displayName, uint32_t desiredAccess,
                                           uint32_t serviceType, uint32_t startType,
                                           uint32_t errorControl, const char* binaryPathName,
                                           const char*, uint32_t*, const char*,
                                           const char* serviceStartName, const char*) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name = serviceName != nullptr ? serviceName : "";
  calls_.push_back("CreateService " + name);
  if (FailsNow("CreateService")) return nullptr;
  auto found = handles_.find(manager);
  if (found == handles_.end() || !found->second.service.empty()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  if (!IsValidServiceName(name)) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  if (uint32_t error = CheckServiceConfig(serviceType, startType, errorControl, binaryPathName,
                                          serviceStartName)) {
    SetLastError(error);
    return nullptr;
  }
  // A service marked for deletion is still in the map, so its name counts as taken until it has
  // stopped.
  if (Find(name) != nullptr) {
    SetLastError(kErrorServiceExists);
    return nullptr;
  }
  Service service;
  service.name = name;
  service.record = {serviceType, startType, errorControl, binaryPathName,
                    displayName != nullptr ? displayName : name,
                    serviceStartName != nullptr ? serviceStartName : ""};
  service.status = StoppedStatus(serviceType);
  // The registry record is written before the map changes, so a failed write leaves no service
  // behind.
  if (registry_ != nullptr) {
    ServiceRecord record;
    record.name = name;
    record.type = serviceType;
    record.startType = startType;
    record.errorControl = errorControl;
    record.imagePath = binaryPathName;
    record.displayName = service.record.displayName;
    record.objectName = "LocalSystem";
    if (uint32_t error = WriteServiceRecord(*registry_, record)) {
      SetLastError(error);
      return nullptr;
    }
  }
  services_[FoldRegistryName(name)] = service;
  return NewHandle({name, desiredAccess});
}

ScHandle FakeServiceManager::OpenService(ScHandle manager, const char* serviceName,
                                         uint32_t desiredAccess) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name = serviceName != nullptr ? serviceName : "";
  calls_.push_back(StringPrintf("OpenService %s 0x%x", name.c_str(), desiredAccess));
  if (FailsNow("OpenService")) return nullptr;
  auto found = handles_.find(manager);
  if (found == handles_.end() || !found->second.service.empty()) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  const Service* service = Find(name);
  if (service == nullptr) {
    SetLastError(kErrorServiceDoesNotExist);
    return nullptr;
  }
  // The handle keeps the name as the service was created with, not as the caller spelled it, and
  // later log entries show that spelling.
  return NewHandle({service->name, desiredAccess});
}

// Moves the entry straight to running, with no pending state and without running any service code.
// The arguments are ignored.
bool FakeServiceManager::StartService(ScHandle handle, uint32_t, const char**) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name;
  if (!ServiceOf(handle, &name)) return false;
  calls_.push_back("StartService " + name);
  Service* service = Find(name);
  // A handle can outlive its service; a name no longer in the map is reported as marked for
  // deletion.
  if (service == nullptr) return Fail(kErrorServiceMarkedForDelete);
  if (service->status.currentState != kServiceStopped) return Fail(kErrorServiceAlreadyRunning);
  service->status.currentState = kServiceRunning;
  service->status.controlsAccepted = kServiceAcceptStop | kServiceAcceptPauseContinue;
  return Succeed();
}

// Answers from hostedStatus_ when the name is the hosted service and the dispatcher is running,
// otherwise from the map's entry.
bool FakeServiceManager::QueryServiceStatus(ScHandle handle, ServiceStatus* status) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name;
  if (!ServiceOf(handle, &name)) return false;
  calls_.push_back("QueryServiceStatus " + name);
  if (FailsNow("QueryServiceStatus")) return false;
  Service* service = Find(name);
  if (service == nullptr) return Fail(kErrorServiceMarkedForDelete);
  // Each query takes one scripted state, and the last one stays for good. With start pending and
  // running scripted, the first query gives start pending and later ones running. The state is
  // stored in the entry, so ControlService and DeleteService see it too.
  if (!service->scriptedStates.empty()) {
    service->status.currentState = service->scriptedStates.front();
    if (service->scriptedStates.size() > 1) service->scriptedStates.pop_front();
  }
  *status = FoldRegistryName(name) == FoldRegistryName(hostedName_) && dispatching_
                ? hostedStatus_
                : service->status;
  return Succeed();
}

// Takes a unique_lock because Dispatch has to release it while waiting. A control for the hosted
// service goes to its handler; for other services the entry is changed here.
bool FakeServiceManager::ControlService(ScHandle handle, uint32_t control, ServiceStatus* status) {
  std::unique_lock<std::mutex> guard(lock_);
  std::string name;
  if (!ServiceOf(handle, &name)) return false;
  calls_.push_back(StringPrintf("ControlService %s %u", name.c_str(), control));
  if (uint32_t error = CheckControlCode(control)) return Fail(error);
  Service* service = Find(name);
  if (service == nullptr) return Fail(kErrorServiceMarkedForDelete);
  // Even a scripted failure fills in the status, so callers can look at the state after an error.
  if (FailsNow("ControlService")) {
    uint32_t error = GetLastError();
    *status = service->status;
    return Fail(error);
  }
  // Dispatch releases lock_ while it waits, and the entry may be changed or erased meanwhile. This
  // branch therefore returns without using `service` again.
  if (FoldRegistryName(name) == FoldRegistryName(hostedName_) && dispatching_) {
    uint32_t error = kErrorSuccess;
    *status = Dispatch(guard, control, &error);
    return error == kErrorSuccess ? Succeed() : Fail(error);
  }
  *status = service->status;
  // The status was filled in just before, so a refused control still tells the caller the current
  // state.
  if (uint32_t error = CheckControlForStatus(control, service->status)) return Fail(error);
  // Changes take effect at once, with no pending states. Other accepted codes leave the state as
  // it is.
  switch (control) {
    case kServiceControlStop:
      service->status.currentState = kServiceStopped;
      break;
    case kServiceControlPause:
      service->status.currentState = kServicePaused;
      break;
    case kServiceControlContinue:
      service->status.currentState = kServiceRunning;
      break;
    default:
      break;
  }
  *status = service->status;
  // Completes a deletion that DeleteService put off. Erasing the entry ends the life of `service`,
  // so the status has to be copied out before this.
  if (service->markedForDelete && service->status.currentState == kServiceStopped) {
    services_.erase(FoldRegistryName(name));
    if (registry_ != nullptr) DeleteServiceKey(*registry_, name);
  }
  return Succeed();
}

bool FakeServiceManager::DeleteService(ScHandle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name;
  if (!ServiceOf(handle, &name)) return false;
  calls_.push_back("DeleteService " + name);
  if (FailsNow("DeleteService")) return false;
  Service* service = Find(name);
  // A second deletion fails while the first one still waits for the stop.
  if (service == nullptr || service->markedForDelete) return Fail(kErrorServiceMarkedForDelete);
  if (service->status.currentState != kServiceStopped) {
    // As Windows does: a service that has not stopped is marked and goes
    // once it has stopped.
    service->markedForDelete = true;
    return Succeed();
  }
  return Remove(name);
}

// Deletes the registry key first: if that fails, the service stays in the map. A key that is
// already gone counts as deleted.
bool FakeServiceManager::Remove(const std::string& name) {
  if (registry_ != nullptr) {
    uint32_t error = DeleteServiceKey(*registry_, name);
    if (error != kErrorSuccess && error != kErrorFileNotFound) return Fail(error);
  }
  services_.erase(FoldRegistryName(name));
  return Succeed();
}

bool FakeServiceManager::CloseServiceHandle(ScHandle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = handles_.find(handle);
  // Logged before the entry is erased, since the name comes from it. "?" stands for an unknown
  // handle and "manager" for one from OpenSCManager.
  calls_.push_back("CloseServiceHandle " + (found == handles_.end() ? std::string("?")
                                            : found->second.service.empty()
                                                ? std::string("manager")
                                                : found->second.service));
  if (found == handles_.end()) return Fail(kErrorInvalidHandle);
  handles_.erase(found);
  return Succeed();
}

// Blocks the calling thread until the hosted service has stopped and its main function has
// returned. Only the first table entry is used.
bool FakeServiceManager::StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
  std::unique_lock<std::mutex> guard(lock_);
  calls_.push_back("StartServiceCtrlDispatcher");
  if (table == nullptr || table->serviceName == nullptr) return Fail(kErrorInvalidParameter);
  if (!startedAsService_) return Fail(kErrorFailedServiceControllerConnect);
  // dispatcherCalled_ is not reset when the dispatcher ends, so each fake can host a service once.
  if (dispatcherCalled_) return Fail(kErrorServiceAlreadyRunning);
  dispatcherCalled_ = true;
  dispatching_ = true;
  dispatcherThread_ = std::this_thread::get_id();
  hostedName_ = table->serviceName;
  hostedStatus_ = ServiceStatus{};
  hostedStatus_.serviceType = kServiceWin32OwnProcess;
  hostedStatus_.currentState = kServiceStartPending;
  // Wakes callers of Dispatch that sent a control before the dispatcher was running.
  wake_.notify_all();

  std::string name = hostedName_;
  ServiceMainFunction serviceMain = table->serviceMain;
  bool mainReturned = false;
  // The thread uses this function's locals by reference, so it must be joined before the return.
  // lock_ is not held during serviceMain, which needs it to register its handler and report its
  // status.
  std::thread mainThread([&] {
    std::vector<char*> argv = {name.data(), nullptr};
    serviceMain(1, argv.data());
    std::lock_guard<std::mutex> ended(lock_);
    mainReturned = true;
    wake_.notify_all();
  });

  while (true) {
    // The last condition catches a main function that returned without reporting anything, as no
    // stop report can be expected then. One that returns after a report leaves the loop running
    // until kServiceStopped is reported.
    wake_.wait(guard, [&] {
      return hostedStopped_ || !controls_.empty() || (mainReturned && reports_.empty());
    });
    // The stop goes before queued controls; those left are answered after the loop.
    if (hostedStopped_) break;
    // Reached only when the main function ended without a report; the service then counts as
    // stopped.
    if (controls_.empty()) {
      hostedStatus_.currentState = kServiceStopped;
      hostedStopped_ = true;
      break;
    }
    PendingControl* pending = controls_.front();
    controls_.pop_front();
    pending->error = CheckControlForStatus(pending->control, hostedStatus_);
    // Copied under the lock, because a new registration may replace handler_ while the lock is
    // released for the call.
    ServiceHandlerExFunction handler = handler_;
    if (pending->error == kErrorSuccess && handler) {
      // The handler may call SetServiceStatus, which takes lock_. Keeping it locked here would
      // deadlock, since std::mutex is not recursive.
      guard.unlock();
      const uint32_t result = handler(pending->control);
      guard.lock();
      pending->error = result;
    }
    // Read after the handler, so the sender sees a status reported from inside it.
    pending->status = hostedStatus_;
    // Once the sender sees `done` it may return and end the life of *pending, so nothing may touch
    // it after the lock is released.
    pending->done = true;
    wake_.notify_all();
  }
  // Answers the controls still queued at the stop; without this their senders would wait forever.
  for (PendingControl* pending : controls_) {
    pending->error = kErrorServiceNotActive;
    pending->status = hostedStatus_;
    pending->done = true;
  }
  controls_.clear();
  dispatching_ = false;
  // From here on queries read the map's entry again, so it takes over the last hosted status.
  if (Service* service = Find(name)) service->status = hostedStatus_;
  wake_.notify_all();
  // The main thread takes lock_ to set mainReturned, so joining it with the lock held could
  // deadlock.
  guard.unlock();
  mainThread.join();
  return Succeed();
}

// Accepts a handler only while the dispatcher runs and only for the hosted service's name. A later
// registration replaces the earlier handler.
ServiceStatusHandle FakeServiceManager::RegisterServiceCtrlHandlerEx(const char* serviceName,
                                                                     ServiceHandlerExFunction handler) {
  std::lock_guard<std::mutex> guard(lock_);
  std::string name = serviceName != nullptr ? serviceName : "";
  calls_.push_back("RegisterServiceCtrlHandlerEx " + name);
  if (!dispatching_ || FoldRegistryName(name) != FoldRegistryName(hostedName_)) {
    SetLastError(kErrorServiceNotInExe);
    return 0;
  }
  if (!handler) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  handler_ = std::move(handler);
  SetLastError(kErrorSuccess);
  return kStatusHandle;
}

// Needs a registered handler and a running dispatcher. The call is logged before these checks, so
// refused reports appear in Calls() but not in Reports().
bool FakeServiceManager::SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(StringPrintf("SetServiceStatus %u", status != nullptr ? status->currentState : 0));
  if (handle != kStatusHandle || !dispatching_ || !handler_) return Fail(kErrorInvalidHandle);
  if (status == nullptr || !IsValidServiceState(status->currentState)) {
    return Fail(kErrorInvalidData);
  }
  hostedStatus_ = *status;
  reports_.push_back(*status);
  // This ends the dispatcher's loop; the report itself is already stored, so the final status is
  // the one given here.
  if (status->currentState == kServiceStopped) hostedStopped_ = true;
  wake_.notify_all();
  return Succeed();
}

bool FakeServiceManager::GetUserName(char* buffer, uint32_t* size) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back("GetUserName");
  if (size == nullptr) return Fail(kErrorInvalidParameter);
  // Counts the terminating 0. For a four-letter name 5 is needed: a size of 4 fails and is set to
  // 5, and success also stores 5.
  uint32_t needed = static_cast<uint32_t>(userName_.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return Fail(kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, userName_.c_str(), needed);
  *size = needed;
  return Succeed();
}

}  // namespace zeltrano
