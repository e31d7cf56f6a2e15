/*
 * Runs the service side of one process: it recognises the launcher's handshake, takes over the
 * control endpoint, runs ServiceMain and hands controls to the service's handler. RunDispatcher
 * uses three threads: AnswerEndpoint reads requests and queues controls, a second thread runs
 * ServiceMain, and the calling thread works through the queue in DispatchControls. They share
 * status_, controls_ and the flags under lock_, and wake_ tells the dispatcher of changes.
 * RegisterHandler works only once RunDispatcher has finished the handshake, and SetStatus only
 * after RegisterHandler; a STOPPED status ends the dispatch loop.
 */
#include "platform/services/posix/service_process.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/base/win32_error.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_names.h"
#include "platform/services/posix/control_endpoint.h"
#include "platform/services/posix/service_boot_unit.h"
#include "platform/services/posix/service_launcher.h"
#include "platform/services/posix/service_records.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_wire.h"
#include "platform/services/systemd_notify.h"

namespace zeltrano {
namespace {

constexpr ServiceStatusHandle kStatusHandle = 0x5A4C;
constexpr std::chrono::milliseconds kHandshakeTimeout{30000};
constexpr std::chrono::milliseconds kRequestTimeout{1000};

uint64_t MonotonicMicroseconds() {
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

bool IsHandshakeSocket(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
  int value = 0;
  socklen_t size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) != 0 || value != AF_UNIX) return false;
  size = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_SEQPACKET) {
    return false;
  }
  ucred peer {};
  size = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// Removes what DeleteService left for the end of the service's process.
void FinishDeletion(const std::string& name) {
  Registry& registry = Registry::Default();
  ServiceRecord record;
  // The record is read afresh, so a mark set at any time while the service ran counts. The stored
  // name goes to both removals, whatever case the caller used.
  if (ReadServiceRecord(registry, name, &record) == kErrorSuccess && record.markedForDelete) {
    DeleteServiceKey(registry, record.name);
    RemoveBootUnit(record.name);
  }
}

// The service whose dispatcher has returned in this process; set once.
std::string* endedService = nullptr;

void FinishDeletionAtExit() {
  if (endedService != nullptr) FinishDeletion(*endedService);
}

// A service marked for deletion keeps its record while its process lives,
// since the process's last work may still open the service; the process
// removes the record as it ends. A process that ends otherwise (killed)
// leaves that to the manager, which removes the record of a marked service
// without a live process whenever it looks at it.
void FinishDeletionWhenTheProcessEnds(const std::string& name) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Registry::Default();  // made before the handler, so it outlives it
    endedService = new std::string(name);  // used until the process ends
    std::atexit(FinishDeletionAtExit);
  });
}

}  // namespace

ServiceProcess& ServiceProcess::Instance() {
  static ServiceProcess* instance = new ServiceProcess;  // lives until the process ends
  return *instance;
}

bool ServiceProcess::StartedAsService() {
  std::call_once(tokenOnce_, [this] {
    const char* value = std::getenv(kServiceControllerVariable);
    if (value == nullptr) return;
    // The environment passes from process to process, so the number counts only if the descriptor
    // behind it is the expected kind of socket. The bound keeps the cast to int from turning, say,
    // 3000000000 into a negative descriptor.
    std::optional<uint32_t> fd = ParseWireNumber(value);
    if (!fd || *fd > INT32_MAX || !IsHandshakeSocket(static_cast<int>(*fd))) return;
    int handshake = static_cast<int>(*fd);
    fcntl(handshake, F_SETFD, FD_CLOEXEC);
    // The process lock stays open for the process's life, but is no
    // program's that this process may start.
    if (fcntl(kProcessLockFd, F_GETFD) >= 0) fcntl(kProcessLockFd, F_SETFD, FD_CLOEXEC);
    std::lock_guard<std::mutex> guard(lock_);
    handshake_.reset(handshake);
    startedAsService_ = true;
  });
  return startedAsService_;
}

const ServiceTableEntry* ServiceProcess::Connect(const ServiceTableEntry* table, std::string* name,
                                                 uint32_t* type,
                                                 std::vector<std::string>* arguments,
                                                 int* listener) {
  int handshake;
  {
    // The raw descriptor is used below without the lock. It stays open meanwhile because SetStatus
    // resets handshake_ only once running_ is set, and RunDispatcher sets that after Connect.
    std::lock_guard<std::mutex> guard(lock_);
    handshake = handshake_.get();
  }
  std::string packet;
  if (handshake < 0 || !WaitReadable(handshake, kHandshakeTimeout) ||
      ReceivePacket(handshake, &packet) <= 0) {
    SetLastError(kErrorFailedServiceControllerConnect);
    return nullptr;
  }
  std::vector<std::string> fields = DecodeWireMessage(packet);
  // The size test comes first so that fields[2] exists. The fields START, Demo, 16, -v give the
  // name Demo, the type 16 and the one argument -v; with exactly three fields the argument list is
  // empty.
  std::optional<uint32_t> number = fields.size() >= 3 ? ParseWireNumber(fields[2]) : std::nullopt;
  if (fields.size() < 3 || fields[0] != "START" || !number) {
    SetLastError(kErrorFailedServiceControllerConnect);
    return nullptr;
  }
  *name = fields[1];
  *type = *number;
  arguments->assign(fields.begin() + 3, fields.end());

  const ServiceTableEntry* entry = table;
  std::string folded = FoldRegistryName(*name);
  while (entry->serviceName != nullptr && FoldRegistryName(entry->serviceName) != folded) ++entry;
  if (entry->serviceName == nullptr) {
    SendPacket(handshake, EncodeWireMessage({"FAIL", std::to_string(kErrorServiceNotInExe)}));
    SetLastError(kErrorServiceNotInExe);
    return nullptr;
  }

  int passed = -1;
  // READY tells the launcher that a table entry was found; only then is GO with the listening
  // descriptor expected. The timeout counts anew for this wait, so the two waits together may take
  // 60 seconds.
  if (!SendPacket(handshake, "READY") || !WaitReadable(handshake, kHandshakeTimeout) ||
      ReceivePacket(handshake, &packet, &passed) <= 0 || packet != "GO" || passed < 0) {
    UniqueFd unused(passed);
    SetLastError(kErrorFailedServiceControllerConnect);
    return nullptr;
  }
  *listener = passed;
  return entry;
}

bool ServiceProcess::RunDispatcher(const ServiceTableEntry* table) {
  if (table == nullptr || table->serviceName == nullptr) return Fail(kErrorInvalidParameter);
  if (!StartedAsService()) return Fail(kErrorFailedServiceControllerConnect);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The flag stays set even if the handshake fails afterwards, so a process gets one attempt;
    // calls refused above do not use it up.
    if (dispatcherCalled_) return Fail(kErrorServiceAlreadyRunning);
    dispatcherCalled_ = true;
  }

  std::string name;
  uint32_t type = 0;
  std::vector<std::string> arguments;
  int listener = -1;
  const ServiceTableEntry* entry = Connect(table, &name, &type, &arguments, &listener);
  if (entry == nullptr) {
    uint32_t error = GetLastError();
    std::lock_guard<std::mutex> guard(lock_);
    handshake_.reset();
    return Fail(error);
  }

  {
    // This must be in place before either thread starts: RegisterHandler refuses a ServiceMain
    // that finds running_ false, and the endpoint may be asked for the status at once.
    std::lock_guard<std::mutex> guard(lock_);
    serviceName_ = name;
    status_ = ServiceStatus{};
    status_.serviceType = type;
    status_.currentState = kServiceStartPending;
    running_ = true;
  }
  std::thread endpoint([this, listener] { AnswerEndpoint(listener); });

  // argv points into words, and the ServiceMain thread holds argv by reference, so both must live
  // until the join below. One argument gives the name, the argument and a null pointer, and a
  // count of 2.
  std::vector<std::string> words = {name};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::thread serviceMain([this, entry, &argv] {
    entry->serviceMain(static_cast<uint32_t>(argv.size() - 1), argv.data());
    std::lock_guard<std::mutex> guard(lock_);
    mainReturned_ = true;
    wake_.notify_all();
  });

  UniqueFd stoppedBy = DispatchControls();

  // The endpoint goes before the stop is answered, so that whoever sees
  // SERVICE_STOPPED may start the service again at once.
  {
    ControlEndpointLock endpointLock(name);
    // The shutdown makes a blocked accept4 fail, which ends AnswerEndpoint; without it the join
    // would not return. The descriptor goes to RemoveControlEndpoint only after the thread has
    // stopped using it.
    shutdown(listener, SHUT_RDWR);
    endpoint.join();
    RemoveControlEndpoint(name, listener);
  }
  std::deque<PendingControl> late;
  ServiceStatus final;
  {
    // With the endpoint thread gone nothing can join the queue any more, so the swap takes the
    // last controls. Clearing running_ makes later SetStatus and RegisterHandler calls fail while
    // ServiceMain is still finishing.
    std::lock_guard<std::mutex> guard(lock_);
    late.swap(controls_);
    final = status_;
    running_ = false;
    handshake_.reset();
  }
  if (stoppedBy) {
    SendEndpointReply(stoppedBy.get(), kErrorSuccess, final);
    stoppedBy.reset();
  }
  for (PendingControl& control : late) {
    SendEndpointReply(control.connection.get(), kErrorServiceNotActive, final);
    control.connection.reset();
  }
  // ServiceMain may go on working after it reported STOPPED; the clients above are answered and
  // disconnected first so that they need not wait for it.
  serviceMain.join();
  FinishDeletionWhenTheProcessEnds(name);
  SetLastError(kErrorSuccess);
  return true;
}

UniqueFd ServiceProcess::DispatchControls() {
  std::unique_lock<std::mutex> guard(lock_);
  while (true) {
    wake_.wait(guard, [this] {
      return stopped_ || !controls_.empty() || (mainReturned_ && !reported_);
    });
    // A stop wins over controls still queued; RunDispatcher answers those.
    if (stopped_) return UniqueFd();
    if (mainReturned_ && !reported_) {
      // A ServiceMain that ended without a word leaves a stopped service.
      status_.currentState = kServiceStopped;
      stopped_ = true;
      return UniqueFd();
    }
    PendingControl control = std::move(controls_.front());
    controls_.pop_front();
    uint32_t error = CheckControlForStatus(control.control, status_);
    // Copied because RegisterHandler may replace handler_ during the call. The lock is released
    // for the call, since a handler that reports through SetStatus takes the same non-recursive
    // mutex and would deadlock.
    ServiceHandlerExFunction handler = handler_;
    if (error == kErrorSuccess && handler) {
      guard.unlock();
      error = handler(control.control);
      guard.lock();
      if (stopped_) return std::move(control.connection);
    }
    // The answer carries the status as the handler left it. It is sent without the lock, so a slow
    // client does not hold up SetStatus or the endpoint thread.
    ServiceStatus answer = status_;
    guard.unlock();
    SendEndpointReply(control.connection.get(), error, answer);
    control.connection.reset();
    guard.lock();
  }
}

void ServiceProcess::AnswerEndpoint(int listener) {
  while (true) {
    UniqueFd connection(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors for a moment: the request waits in the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      return;  // shut down
    }
    // Requests are read one after another on this thread, so the time limit keeps a silent client
    // from holding up those behind it.
    EndpointRequest request = ReadEndpointRequest(connection.get(), kRequestTimeout);
    std::unique_lock<std::mutex> guard(lock_);
    ServiceStatus status = status_;
    uint32_t error = kErrorSuccess;
    if (request.kind == EndpointRequest::kControl) {
      error = CheckControlCode(request.control);
      if (error == kErrorSuccess && stopped_) error = kErrorServiceNotActive;
      if (error == kErrorSuccess) {
        // The connection moves into the queue and is answered by the dispatching thread, so a
        // long-running handler does not keep status queries waiting.
        controls_.push_back({request.control, std::move(connection)});
        wake_.notify_all();
        continue;
      }
    }
    guard.unlock();
    if (request.kind != EndpointRequest::kNone) SendEndpointReply(connection.get(), error, status);
  }
}

ServiceStatusHandle ServiceProcess::RegisterHandler(const char* serviceName,
                                                    ServiceHandlerExFunction handler) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || serviceName == nullptr ||
      FoldRegistryName(serviceName) != FoldRegistryName(serviceName_)) {
    SetLastError(kErrorServiceNotInExe);
    return 0;
  }
  if (!handler) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  handler_ = std::move(handler);
  registered_ = true;
  SetLastError(kErrorSuccess);
  return kStatusHandle;
}

bool ServiceProcess::SetStatus(ServiceStatusHandle handle, const ServiceStatus* status) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!running_ || !registered_ || handle != kStatusHandle) return Fail(kErrorInvalidHandle);
  if (status == nullptr || !IsValidServiceState(status->currentState)) {
    return Fail(kErrorInvalidData);
  }
  // Until the first report the previous state is given as 0, so the START_PENDING that
  // RunDispatcher put in status_ does not pass for something the service reported.
  std::string notification = SystemdStateNotification(
      reported_ ? status_.currentState : 0, status->currentState, MonotonicMicroseconds());
  if (!notification.empty()) SendSystemdNotification(notification);
  status_ = *status;
  reported_ = true;
  if (status->currentState == kServiceStopped) stopped_ = true;
  // Only the first report goes over the handshake; closing the socket here makes later calls skip
  // this step.
  if (handshake_) {
    SendPacket(handshake_.get(), EncodeWireMessage({"REPORTED", std::to_string(status->currentState)}));
    handshake_.reset();
  }
  wake_.notify_all();
  SetLastError(kErrorSuccess);
  return true;
}

}  // namespace zeltrano
