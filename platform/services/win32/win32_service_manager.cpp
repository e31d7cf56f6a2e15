// The machine's service control manager through advapi32. The manager's
// side hands every call to Windows, whose codes are the interface's. The
// service's side keeps the dispatcher table's functions and the handlers
// (std::function) of this process and gives Windows C entry points that
// find them again: ServiceMain by the service name that Windows passes as
// its first argument, a handler by the context of
// RegisterServiceCtrlHandlerExA.

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/registry/registry_names.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_manager.h"
#include "platform/services/win32/windows_services_api.h"

namespace zeltrano {

// A handle of the interface: the SC_HANDLE that Windows gave and its kind,
// so that a handle that is not open, or one of the other kind, is refused
// here with ERROR_INVALID_HANDLE instead of reaching Windows.
struct ScHandleObject {
  SC_HANDLE native = nullptr;
  bool manager = false;
};

namespace {

// Leaves the Win32 thread's last error as ours and returns the result.
bool Native(BOOL ok) {
  SetLastError(ok ? kErrorSuccess : static_cast<uint32_t>(::GetLastError()));
  return ok != FALSE;
}

void CopyStatus(const SERVICE_STATUS& from, ServiceStatus* to) {
  to->serviceType = from.dwServiceType;
  to->currentState = from.dwCurrentState;
  to->controlsAccepted = from.dwControlsAccepted;
  to->win32ExitCode = from.dwWin32ExitCode;
  to->serviceSpecificExitCode = from.dwServiceSpecificExitCode;
  to->checkPoint = from.dwCheckPoint;
  to->waitHint = from.dwWaitHint;
}

SERVICE_STATUS NativeStatus(const ServiceStatus& status) {
  SERVICE_STATUS native{};
  native.dwServiceType = status.serviceType;
  native.dwCurrentState = status.currentState;
  native.dwControlsAccepted = status.controlsAccepted;
  native.dwWin32ExitCode = status.win32ExitCode;
  native.dwServiceSpecificExitCode = status.serviceSpecificExitCode;
  native.dwCheckPoint = status.checkPoint;
  native.dwWaitHint = status.waitHint;
  return native;
}

// One entry of this process's dispatcher table.
struct DispatchedService {
  std::string name;  // as the table spells it
  ServiceMainFunction serviceMain;
  // Guarded by the dispatcher's lock:
  std::string startedName;  // as Windows named it to ServiceMain
  ServiceHandlerExFunction handler;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  bool reported = false;
};

// The service's side of this process. One dispatcher runs per process; its
// table lives until the process ends, since a ServiceMain thread may outlast
// the dispatcher's return.
class Dispatcher {
 public:
  static Dispatcher& Instance() {
    static Dispatcher* dispatcher = new Dispatcher;  // used until the process ends
    return *dispatcher;
  }

  bool Run(const ServiceTableEntry* table) {
    if (table == nullptr || table->serviceName == nullptr) return Fail(kErrorInvalidParameter);
    std::vector<SERVICE_TABLE_ENTRYA> native;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (called_) return Fail(kErrorServiceAlreadyRunning);
      called_ = true;
      services_.clear();
      for (const ServiceTableEntry* entry = table; entry->serviceName != nullptr; ++entry) {
        auto service = std::make_unique<DispatchedService>();
        service->name = entry->serviceName;
        service->serviceMain = entry->serviceMain;
        services_.push_back(std::move(service));
      }
      for (auto& service : services_) native.push_back({service->name.data(), &ServiceMain});
      native.push_back({nullptr, nullptr});
      running_ = true;
    }
    bool connected = Native(::StartServiceCtrlDispatcherA(native.data()));
    uint32_t error = GetLastError();
    std::unique_lock<std::mutex> guard(lock_);
    // Windows returns once every service has reported SERVICE_STOPPED; the
    // interface also waits for their ServiceMain to return, and for the
    // handler that reported the stop: Windows runs handlers on the
    // dispatcher's own thread, Wine on another one, whose answer to the
    // manager is lost when the process ends before it is sent.
    mainsEnded_.wait(guard, [this] { return runningMains_ == 0 && runningHandlers_ == 0; });
    running_ = false;
    // A process that was not started as a service may try again.
    if (error == kErrorFailedServiceControllerConnect) called_ = false;
    guard.unlock();
    SetLastError(error);
    return connected;
  }

  ServiceStatusHandle Register(const char* serviceName, ServiceHandlerExFunction handler) {
    std::unique_lock<std::mutex> guard(lock_);
    DispatchedService* service = running_ && serviceName != nullptr ? Started(serviceName) : nullptr;
    if (service == nullptr) {
      SetLastError(kErrorServiceNotInExe);
      return 0;
    }
    if (!handler) {
      SetLastError(kErrorInvalidParameter);
      return 0;
    }
    // In place before Windows may call it.
    service->handler = std::move(handler);
    std::string name = service->startedName;
    guard.unlock();
    SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExA(name.c_str(), &Handler, service);
    if (!Native(handle != nullptr)) return 0;
    guard.lock();
    service->statusHandle = handle;
    return reinterpret_cast<ServiceStatusHandle>(handle);
  }

  bool SetStatus(ServiceStatusHandle handle, const ServiceStatus* status) {
    if (status == nullptr || !IsValidServiceState(status->currentState)) {
      return Fail(kErrorInvalidData);
    }
    SERVICE_STATUS native = NativeStatus(*status);
    auto nativeHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(handle);
    if (!Native(::SetServiceStatus(nativeHandle, &native))) return false;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& service : services_) {
      if (service->statusHandle == nativeHandle) service->reported = true;
    }
    return true;
  }

 private:
  // The table's entry of the service that Windows started under `name`: the
  // entry of that name, or the only one (a process of its own runs the
  // first entry whatever its name, as Windows does).
  DispatchedService* Entry(const char* name) {
    std::string folded = name != nullptr ? FoldRegistryName(name) : std::string();
    for (auto& service : services_) {
      if (FoldRegistryName(service->name) == folded) return service.get();
    }
    return services_.size() == 1 ? services_.front().get() : nullptr;
  }

  // The running service of the name (table's or started), or null.
  DispatchedService* Started(const char* name) {
    std::string folded = FoldRegistryName(name);
    for (auto& service : services_) {
      if (!service->startedName.empty() && (FoldRegistryName(service->startedName) == folded ||
                                            FoldRegistryName(service->name) == folded)) {
        return service.get();
      }
    }
    return nullptr;
  }

  static void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    Dispatcher& self = Instance();
    const char* name = argc > 0 && argv != nullptr ? argv[0] : nullptr;
    DispatchedService* service = nullptr;
    size_t tableSize = 0;
    {
      std::lock_guard<std::mutex> guard(self.lock_);
      service = self.Entry(name);
      if (service == nullptr) return;
      service->startedName = name != nullptr ? name : service->name;
      ++self.runningMains_;
      tableSize = self.services_.size();
    }
    if (service->serviceMain) service->serviceMain(static_cast<uint32_t>(argc), argv);

    std::unique_lock<std::mutex> guard(self.lock_);
    if (!service->reported) {
      // A ServiceMain that ended without a word leaves a stopped service;
      // without a handler of its own it gets one that takes no control.
      SERVICE_STATUS_HANDLE handle = service->statusHandle;
      std::string startedName = service->startedName;
      guard.unlock();
      if (handle == nullptr) {
        handle = ::RegisterServiceCtrlHandlerExA(startedName.c_str(), &IgnoreControl, nullptr);
      }
      if (handle != nullptr) {
        SERVICE_STATUS stopped{};
        stopped.dwServiceType = tableSize == 1 ? SERVICE_WIN32_OWN_PROCESS : SERVICE_WIN32_SHARE_PROCESS;
        stopped.dwCurrentState = SERVICE_STOPPED;
        ::SetServiceStatus(handle, &stopped);
      }
      guard.lock();
    }
    --self.runningMains_;
    self.mainsEnded_.notify_all();
  }

  static DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
    Dispatcher& self = Instance();
    auto* service = static_cast<DispatchedService*>(context);
    ServiceHandlerExFunction handler;
    {
      std::lock_guard<std::mutex> guard(self.lock_);
      handler = service->handler;
      ++self.runningHandlers_;
    }
    DWORD result = handler ? handler(control) : NO_ERROR;
    std::lock_guard<std::mutex> guard(self.lock_);
    --self.runningHandlers_;
    self.mainsEnded_.notify_all();
    return result;
  }

  static DWORD WINAPI IgnoreControl(DWORD, DWORD, LPVOID, LPVOID) { return NO_ERROR; }

  std::mutex lock_;
  std::condition_variable mainsEnded_;  // and handlers
  bool called_ = false;
  bool running_ = false;
  int runningMains_ = 0;
  int runningHandlers_ = 0;
  std::vector<std::unique_ptr<DispatchedService>> services_;
};

// UNLEN: the longest account name, without its terminating 0 byte.
constexpr size_t kLongestUserName = 256;

ScHandle FailHandle(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

class Win32ServiceManager final : public ServiceControlManager {
 public:
  ScHandle OpenSCManager(const char* machineName, const char* databaseName,
                         uint32_t desiredAccess) override {
    return NewHandle(::OpenSCManagerA(machineName, databaseName, desiredAccess), true);
  }

  ScHandle CreateService(ScHandle manager, const char* serviceName, const char* displayName,
                         uint32_t desiredAccess, uint32_t serviceType, uint32_t startType,
                         uint32_t errorControl, const char* binaryPathName,
                         const char* loadOrderGroup, uint32_t* tagId, const char* dependencies,
                         const char* serviceStartName, const char* password) override {
    SC_HANDLE native = Lookup(manager, true);
    if (native == nullptr) return nullptr;
    DWORD tag = 0;
    ScHandle handle = NewHandle(
        ::CreateServiceA(native, serviceName, displayName, desiredAccess, serviceType, startType,
                         errorControl, binaryPathName, loadOrderGroup,
                         tagId != nullptr ? &tag : nullptr, dependencies, serviceStartName,
                         password),
        false);
    if (handle != nullptr && tagId != nullptr) *tagId = tag;
    return handle;
  }

  ScHandle OpenService(ScHandle manager, const char* serviceName,
                       uint32_t desiredAccess) override {
    SC_HANDLE native = Lookup(manager, true);
    if (native == nullptr) return nullptr;
    return NewHandle(::OpenServiceA(native, serviceName, desiredAccess), false);
  }

  bool StartService(ScHandle service, uint32_t argc, const char** args) override {
    SC_HANDLE native = Lookup(service, false);
    if (native == nullptr) return false;
    return Native(::StartServiceA(native, argc, args));
  }

  bool QueryServiceStatus(ScHandle service, ServiceStatus* status) override {
    SC_HANDLE native = Lookup(service, false);
    if (native == nullptr) return false;
    if (status == nullptr) return Fail(kErrorInvalidParameter);
    SERVICE_STATUS result{};
    if (!Native(::QueryServiceStatus(native, &result))) return false;
    CopyStatus(result, status);
    return true;
  }

  bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) override {
    SC_HANDLE native = Lookup(service, false);
    if (native == nullptr) return false;
    if (status == nullptr) return Fail(kErrorInvalidParameter);
    // Windows fills in the status that stands on a refusal as well.
    SERVICE_STATUS result{};
    bool ok = Native(::ControlService(native, control, &result));
    CopyStatus(result, status);
    return ok;
  }

  bool DeleteService(ScHandle service) override {
    SC_HANDLE native = Lookup(service, false);
    if (native == nullptr) return false;
    return Native(::DeleteService(native));
  }

  bool CloseServiceHandle(ScHandle handle) override {
    {
      std::lock_guard<std::mutex> guard(handlesLock_);
      if (handle == nullptr || handles_.erase(handle) == 0) return Fail(kErrorInvalidHandle);
    }
    std::unique_ptr<ScHandleObject> object(handle);
    return Native(::CloseServiceHandle(object->native));
  }

  bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) override {
    return Dispatcher::Instance().Run(table);
  }

  ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName,
                                                   ServiceHandlerExFunction handler) override {
    return Dispatcher::Instance().Register(serviceName, std::move(handler));
  }

  bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) override {
    return Dispatcher::Instance().SetStatus(handle, status);
  }

  bool GetUserName(char* buffer, uint32_t* size) override {
    if (size == nullptr) return Fail(kErrorInvalidParameter);
    char name[kLongestUserName + 1] = {};
    DWORD length = sizeof name;
    if (!Native(::GetUserNameA(name, &length))) return false;
    uint32_t needed = static_cast<uint32_t>(std::strlen(name) + 1);
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return Fail(kErrorInsufficientBuffer);
    }
    std::memcpy(buffer, name, needed);
    *size = needed;
    SetLastError(kErrorSuccess);
    return true;
  }

 private:
  // The interface's handle for `native` (null: Windows' error stands).
  ScHandle NewHandle(SC_HANDLE native, bool manager) {
    if (native == nullptr) return FailHandle(static_cast<uint32_t>(::GetLastError()));
    ScHandle handle = new ScHandleObject{native, manager};
    std::lock_guard<std::mutex> guard(handlesLock_);
    handles_.insert(handle);
    SetLastError(kErrorSuccess);
    return handle;
  }

  // The SC_HANDLE of an open handle of the kind, or null with
  // ERROR_INVALID_HANDLE.
  SC_HANDLE Lookup(ScHandle handle, bool manager) {
    std::lock_guard<std::mutex> guard(handlesLock_);
    if (handle == nullptr || handles_.count(handle) == 0 || handle->manager != manager) {
      SetLastError(kErrorInvalidHandle);
      return nullptr;
    }
    return handle->native;
  }

  std::mutex handlesLock_;
  std::unordered_set<ScHandle> handles_;
};

}  // namespace

ServiceControlManager& ServiceControlManager::Default() {
  static Win32ServiceManager* manager = new Win32ServiceManager;  // used until the process ends
  return *manager;
}

}  // namespace zeltrano
