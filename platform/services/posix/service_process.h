#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "platform/base/posix/unique_fd.h"
#include "platform/services/service_manager.h"

namespace zeltrano {

// The service's side of the manager in a process that the launcher started:
// the handshake, the control endpoint and the dispatcher. One per process.
class ServiceProcess {
 public:
  static ServiceProcess& Instance();

  // True when the launcher started this process: its environment names the
  // handshake socket (service_launcher.h) and that descriptor is a
  // sequenced-packet Unix socket of the process's own user. Decided once,
  // at the first call.
  bool StartedAsService();

  // StartServiceCtrlDispatcher, RegisterServiceCtrlHandler and
  // SetServiceStatus (service_manager.h). Each change of state is also told
  // to systemd where $NOTIFY_SOCKET names its socket (systemd_notify.h).
  bool RunDispatcher(const ServiceTableEntry* table);
  ServiceStatusHandle RegisterHandler(const char* serviceName, ServiceHandlerExFunction handler);
  bool SetStatus(ServiceStatusHandle handle, const ServiceStatus* status);

 private:
  struct PendingControl {
    uint32_t control;
    UniqueFd connection;
  };

  ServiceProcess() = default;

  // The handshake up to the handover of the endpoint. Returns the table
  // entry to run, or null with the error in the last error.
  const ServiceTableEntry* Connect(const ServiceTableEntry* table, std::string* name,
                                   uint32_t* type, std::vector<std::string>* arguments,
                                   int* listener);
  void AnswerEndpoint(int listener);
  // Runs controls until the service has stopped; returns the connection of
  // the control that stopped it (answered once the endpoint is gone), or
  // none.
  UniqueFd DispatchControls();

  std::once_flag tokenOnce_;
  bool startedAsService_ = false;

  std::mutex lock_;
  std::condition_variable wake_;
  UniqueFd handshake_;  // until the first report
  bool dispatcherCalled_ = false;
  bool running_ = false;
  std::string serviceName_;
  ServiceHandlerExFunction handler_;
  bool registered_ = false;
  ServiceStatus status_;
  bool reported_ = false;
  bool stopped_ = false;
  bool mainReturned_ = false;
  std::deque<PendingControl> controls_;
};

}  // namespace zeltrano
