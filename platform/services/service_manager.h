#pragma once

#include <cstdint>
#include <functional>

namespace zeltrano {

// The service control manager: service records, starting services, their
// status and controls (the manager's side), and the control dispatcher of a
// service process (the service's side).
//
// Every operation returns its Win32 result (a handle, or true/false) and
// leaves the reason of a failure as the calling thread's last error
// (win32_error.h), with the codes that Windows gives for the same failure.
// Codes that any operation may give:
//   ERROR_ACCESS_DENIED (5)   no administrative rights (the right to write
//                             the state folder), or the handle was opened
//                             without the access right the operation needs
//   ERROR_INVALID_HANDLE (6)  the handle is not open, or of the wrong kind
//
// On this system a service is the executable named by its record's
// ImagePath, started by `zeltrano-sc start NAME` (StartService) with a
// handshake that only StartServiceCtrlDispatcher understands, and run under
// the account of whoever started it, which the service sees as "SYSTEM".

// ---- Access rights ---------------------------------------------------------

inline constexpr uint32_t kScManagerConnect = 0x0001;
inline constexpr uint32_t kScManagerCreateService = 0x0002;
inline constexpr uint32_t kScManagerEnumerateService = 0x0004;
inline constexpr uint32_t kScManagerLock = 0x0008;
inline constexpr uint32_t kScManagerQueryLockStatus = 0x0010;
inline constexpr uint32_t kScManagerModifyBootConfig = 0x0020;
inline constexpr uint32_t kScManagerAllAccess = 0xF003F;

inline constexpr uint32_t kServiceQueryConfig = 0x0001;
inline constexpr uint32_t kServiceChangeConfig = 0x0002;
inline constexpr uint32_t kServiceQueryStatus = 0x0004;
inline constexpr uint32_t kServiceEnumerateDependents = 0x0008;
inline constexpr uint32_t kServiceStart = 0x0010;
inline constexpr uint32_t kServiceStop = 0x0020;
inline constexpr uint32_t kServicePauseContinue = 0x0040;
inline constexpr uint32_t kServiceInterrogate = 0x0080;
inline constexpr uint32_t kServiceUserDefinedControl = 0x0100;
inline constexpr uint32_t kServiceAllAccess = 0xF01FF;

inline constexpr uint32_t kAccessDelete = 0x00010000;
inline constexpr uint32_t kGenericAll = 0x10000000;
inline constexpr uint32_t kGenericExecute = 0x20000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kGenericRead = 0x80000000;

// ---- Service records -------------------------------------------------------

inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceWin32ShareProcess = 0x20;
inline constexpr uint32_t kServiceInteractiveProcess = 0x100;

inline constexpr uint32_t kServiceBootStart = 0;
inline constexpr uint32_t kServiceSystemStart = 1;
inline constexpr uint32_t kServiceAutoStart = 2;
inline constexpr uint32_t kServiceDemandStart = 3;
inline constexpr uint32_t kServiceDisabled = 4;

inline constexpr uint32_t kServiceErrorIgnore = 0;
inline constexpr uint32_t kServiceErrorNormal = 1;
inline constexpr uint32_t kServiceErrorSevere = 2;
inline constexpr uint32_t kServiceErrorCritical = 3;

// ---- Status ----------------------------------------------------------------

inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceContinuePending = 5;
inline constexpr uint32_t kServicePausePending = 6;
inline constexpr uint32_t kServicePaused = 7;

inline constexpr uint32_t kServiceAcceptStop = 0x01;
inline constexpr uint32_t kServiceAcceptPauseContinue = 0x02;
inline constexpr uint32_t kServiceAcceptShutdown = 0x04;
inline constexpr uint32_t kServiceAcceptParamChange = 0x08;
inline constexpr uint32_t kServiceAcceptNetBindChange = 0x10;

// ---- Controls --------------------------------------------------------------

inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlPause = 2;
inline constexpr uint32_t kServiceControlContinue = 3;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;
inline constexpr uint32_t kServiceControlParamChange = 6;
inline constexpr uint32_t kServiceControlNetBindAdd = 7;
inline constexpr uint32_t kServiceControlNetBindRemove = 8;
inline constexpr uint32_t kServiceControlNetBindEnable = 9;
inline constexpr uint32_t kServiceControlNetBindDisable = 10;
// 128 to 255: controls that the service defines for itself.
inline constexpr uint32_t kServiceControlUserFirst = 128;
inline constexpr uint32_t kServiceControlUserLast = 255;

// SERVICE_STATUS.
struct ServiceStatus {
  uint32_t serviceType = 0;
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// SC_HANDLE: a handle to the manager or to one service; null on failure.
struct ScHandleObject;
using ScHandle = ScHandleObject*;

// SERVICE_STATUS_HANDLE: what RegisterServiceCtrlHandler returns; 0 on
// failure.
using ServiceStatusHandle = uintptr_t;

// LPSERVICE_MAIN_FUNCTIONA: argv[0] is the service's name, then the
// arguments given to StartService.
using ServiceMainFunction = std::function<void(uint32_t argc, char** argv)>;

// LPHANDLER_FUNCTION.
using ServiceHandlerFunction = std::function<void(uint32_t control)>;

// LPHANDLER_FUNCTION_EX without the event data: returns NO_ERROR (0) or the
// Win32 error code with which the control fails.
using ServiceHandlerExFunction = std::function<uint32_t(uint32_t control)>;

// SERVICE_TABLE_ENTRYA. A table ends with an entry whose name is null.
struct ServiceTableEntry {
  const char* serviceName = nullptr;
  ServiceMainFunction serviceMain;
};

class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;

  // The machine's manager (service records in the registry, services
  // started by `zeltrano-sc start`).
  static ServiceControlManager& Default();

  // ---- The manager's side ----

  // OpenSCManagerA: a handle to the manager of this machine (machineName
  // null or empty) and its one database (databaseName null or
  // "ServicesActive"). Needs administrative rights, whatever the access
  // asked for: ERROR_ACCESS_DENIED without them; another machine:
  // RPC_S_SERVER_UNAVAILABLE (1722); another database:
  // ERROR_DATABASE_DOES_NOT_EXIST (1065).
  virtual ScHandle OpenSCManager(const char* machineName, const char* databaseName,
                                 uint32_t desiredAccess) = 0;

  // CreateServiceA: writes the service record below
  // HKLM\SYSTEM\CurrentControlSet\Services\<serviceName> (Type, Start,
  // ErrorControl, ImagePath, DisplayName, ObjectName) and returns a handle
  // to the new service. Where systemd runs the machine, an automatically
  // started service also gets a unit that starts it at boot. The manager
  // handle needs SC_MANAGER_CREATE_SERVICE. Failures:
  //   ERROR_SERVICE_EXISTS (1073)          a record of that name exists
  //   ERROR_SERVICE_MARKED_FOR_DELETE (1072) the old one's process lives
  //   ERROR_INVALID_NAME (123)             empty, longer than 256 bytes,
  //                                        containing '/' or '\', or "."
  //                                        or ".."
  //   ERROR_INVALID_PARAMETER (87)         no binary path; a type other
  //                                        than own or shared process
  //                                        (optionally interactive); a
  //                                        driver's start type; an error
  //                                        control above 3
  //   ERROR_INVALID_SERVICE_ACCOUNT (1057) an account other than the local
  //                                        system account
  // The load-order group, tag, dependencies and password are not kept.
  virtual ScHandle CreateService(ScHandle manager, const char* serviceName,
                                 const char* displayName, uint32_t desiredAccess,
                                 uint32_t serviceType, uint32_t startType,
                                 uint32_t errorControl, const char* binaryPathName,
                                 const char* loadOrderGroup, uint32_t* tagId,
                                 const char* dependencies, const char* serviceStartName,
                                 const char* password) = 0;

  // OpenServiceA: a handle to an installed service (names compare without
  // regard to case). ERROR_SERVICE_DOES_NOT_EXIST (1060) when there is no
  // record, ERROR_INVALID_NAME (123) for an impossible name.
  virtual ScHandle OpenService(ScHandle manager, const char* serviceName,
                               uint32_t desiredAccess) = 0;

  // StartServiceA: runs the record's ImagePath (a path in double quotes,
  // possibly followed by arguments) detached from the caller, in a session
  // of its own, with standard output and error appended to
  // <state>/services/<Name>.out, and returns once the process has connected
  // through StartServiceCtrlDispatcher and made its first status report (or
  // that report has not come within 30 s). ServiceMain gets the service
  // name and `args`. Needs SERVICE_START. Failures:
  //   ERROR_SERVICE_ALREADY_RUNNING (1056) a process of the service lives:
  //                                        at once while it has not
  //                                        stopped; a process that has
  //                                        reported SERVICE_STOPPED but not
  //                                        yet ended is waited for up to
  //                                        30 s first (the manager never
  //                                        runs two processes of a service)
  //   ERROR_SERVICE_DISABLED (1058)        start type SERVICE_DISABLED
  //   ERROR_SERVICE_MARKED_FOR_DELETE (1072)
  //   ERROR_FILE_NOT_FOUND (2) and other errno codes: the program cannot
  //                                        be run
  //   ERROR_PROCESS_ABORTED (1067)         the process ended before it
  //                                        connected
  //   ERROR_SERVICE_REQUEST_TIMEOUT (1053) it did not connect within 30 s
  //                                        (it is then killed)
  //   ERROR_SERVICE_NOT_IN_EXE (1083)      its dispatcher table lacks the
  //                                        service
  //   ERROR_INVALID_PARAMETER (87)         arguments of more than 64 KiB
  virtual bool StartService(ScHandle service, uint32_t argc, const char** args) = 0;

  // QueryServiceStatus: the service's last reported status. A service
  // without a live process reads SERVICE_STOPPED (a process killed by a
  // signal included); one whose process has not yet connected, or has not
  // yet reported, reads SERVICE_START_PENDING. Needs
  // SERVICE_QUERY_STATUS.
  virtual bool QueryServiceStatus(ScHandle service, ServiceStatus* status) = 0;

  // ControlService: hands `control` to the service's handler, on the
  // service's dispatcher thread, waits until the handler has returned and
  // stores the status then in *status (so a stop whose handler reported
  // SERVICE_STOPPED returns SERVICE_STOPPED). A handler registered with
  // RegisterServiceCtrlHandlerEx that returns an error code fails the
  // control with that code, *status holding the status then. Needs SERVICE_STOP,
  // SERVICE_PAUSE_CONTINUE, SERVICE_INTERROGATE or
  // SERVICE_USER_DEFINED_CONTROL, after the control. Failures, where
  // *status receives the status that stands:
  //   ERROR_INVALID_PARAMETER (87)         a code that does not exist
  //                                        (0, 5, 11 to 127, above 255)
  //   ERROR_SERVICE_NOT_ACTIVE (1062)      the service is stopped
  //   ERROR_SERVICE_CANNOT_ACCEPT_CTRL (1061) it is start- or stop-pending
  //   ERROR_INVALID_SERVICE_CONTROL (1052) it does not accept the control
  //   ERROR_SERVICE_REQUEST_TIMEOUT (1053) the handler did not return
  //                                        within 30 s
  // Interrogate and the codes from 128 to 255 reach the handler whenever
  // the service is neither stopped nor pending start or stop.
  virtual bool ControlService(ScHandle service, uint32_t control, ServiceStatus* status) = 0;

  // DeleteService: removes the service's registry key (with all below it)
  // and its boot unit. A service that is not stopped, or whose process has
  // not yet ended, is marked for deletion instead and goes when its process
  // ends; until then it can still be opened and queried (its own process
  // included), and a second delete fails with
  // ERROR_SERVICE_MARKED_FOR_DELETE (1072). Needs DELETE.
  virtual bool DeleteService(ScHandle service) = 0;

  // CloseServiceHandle: releases a manager or service handle.
  virtual bool CloseServiceHandle(ScHandle handle) = 0;

  // ---- The service's side ----

  // StartServiceCtrlDispatcherA: connects a process started by StartService
  // to the manager. It runs the table entry of the started service
  // (ServiceMain) on a new thread, runs the control handler for every
  // control on the calling thread, and returns true once the service has
  // reported SERVICE_STOPPED (and its ServiceMain has returned); a
  // ServiceMain that returns without ever reporting a status counts as
  // stopped. Failures, at once:
  //   ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) the process was not
  //                                        started as a service
  //   ERROR_SERVICE_ALREADY_RUNNING (1056) the process has called it before
  //   ERROR_INVALID_PARAMETER (87)         an empty table
  //   ERROR_SERVICE_NOT_IN_EXE (1083)      the started service is not in
  //                                        the table
  virtual bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) = 0;

  // RegisterServiceCtrlHandlerA: the handler of the service this process
  // runs; returns the handle for SetServiceStatus, or 0 with
  // ERROR_SERVICE_NOT_IN_EXE (1083) for another name or outside a running
  // dispatcher.
  ServiceStatusHandle RegisterServiceCtrlHandler(const char* serviceName,
                                                 ServiceHandlerFunction handler) {
    ServiceHandlerExFunction handlerEx;
    if (handler) {
      handlerEx = [handler = std::move(handler)](uint32_t control) -> uint32_t {
        handler(control);
        return 0;
      };
    }
    return RegisterServiceCtrlHandlerEx(serviceName, std::move(handlerEx));
  }

  // RegisterServiceCtrlHandlerExA: the same with a handler whose result is
  // the control's: a code other than NO_ERROR makes ControlService fail with
  // it. An empty handler: 0 with ERROR_INVALID_PARAMETER (87).
  virtual ServiceStatusHandle RegisterServiceCtrlHandlerEx(const char* serviceName,
                                                           ServiceHandlerExFunction handler) = 0;

  // SetServiceStatus: reports the service's status, from any thread. After
  // SERVICE_STOPPED no control reaches the handler any more and the
  // dispatcher returns. ERROR_INVALID_DATA (13) for a state outside 1 to 7.
  virtual bool SetServiceStatus(ServiceStatusHandle handle, const ServiceStatus* status) = 0;

  // ---- Accounts ----

  // GetUserNameA: the name of the account the process runs under: "SYSTEM"
  // in a process that StartService started, the login name of the
  // process's user otherwise (root included). *size holds the buffer's size
  // on entry and receives the length with the terminating 0 byte; a buffer
  // that is too small gives ERROR_INSUFFICIENT_BUFFER (122), with the size
  // needed in *size.
  virtual bool GetUserName(char* buffer, uint32_t* size) = 0;
};

}  // namespace zeltrano
