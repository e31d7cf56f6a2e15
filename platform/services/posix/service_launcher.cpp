/*
 * Starts a service process and answers for it until it can take over its control endpoint.
 * LaunchService builds the arguments and environment, takes the process lock, claims the endpoint
 * and forks; the child ends in ExecService. The parent sends START and leaves the rest to Launch,
 * which reads PID, EXEC, FAIL or READY from the handshake socket, sends GO with the listening
 * socket, and reads REPORTED. The lock comes before the endpoint, and the parent closes its copies
 * of the lock and of the child's socket end right after the fork.
 */
#include "platform/services/posix/service_launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/services/posix/control_endpoint.h"
#include "platform/services/posix/service_paths.h"
#include "platform/services/service_control_rules.h"
#include "platform/services/service_environment.h"
#include "platform/services/service_image_path.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_wire.h"

namespace zeltrano {
namespace {

constexpr int kHandshakeFd = 3;
// ExecService closes everything from kProcessLockFd + 1 upwards, so the handshake descriptor has
// to lie below the lock's.
static_assert(kProcessLockFd == kHandshakeFd + 1);
constexpr std::chrono::milliseconds kRequestTimeout{1000};
constexpr std::chrono::milliseconds kAbandonedProcessTimeout{5000};
constexpr char kSystemLocaleFile[] = "/etc/default/locale";

using Clock = std::chrono::steady_clock;


// The program's arguments and environment, made before fork: the child
// only calls what is safe between fork and exec.
struct ExecImage {
  std::vector<std::string> words;
  std::vector<std::string> environment;
  // These point into the strings of words and environment. Moving the image keeps them valid,
  // since a moved vector hands over its elements in place; copying it or adding a string would
  // not.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

// A file that cannot be opened gives an empty text. The limit is tested before each read, so the
// text can pass 65536 bytes by less than one buffer.
std::string ReadSmallFile(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  std::string text;
  char buffer[4096];
  ssize_t length;
  while (fd.get() >= 0 && text.size() < 65536 && (length = read(fd.get(), buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(length));
  }
  return text;
}

// The value of a variable of the launcher's own environment, or empty.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The environment of the service: a fixed one of its own (service_environment.h),
// never the caller's.
std::vector<std::string> ServiceProcessEnvironment(const LaunchRequest& request, bool bySystemd) {
  ServiceEnvironmentSources sources;
  sources.systemLocale = ReadSmallFile(kSystemLocaleFile);
  std::string root = Variable("ZELTRANO_ROOT");
  if (!root.empty() && root[0] != '/') {
    // The service runs in "/", so a relative root is made absolute.
    char absolute[PATH_MAX];
    if (realpath(root.c_str(), absolute) != nullptr) root = absolute;
  }
  sources.root = root;
  sources.configured = request.environment;
  if (bySystemd) {
    for (const char* name : {"NOTIFY_SOCKET", "JOURNAL_STREAM"}) {
      if (std::getenv(name) == nullptr) continue;
      // Only a variable that the launcher has itself is passed on. For NOTIFY_SOCKET the request's
      // path, if there is one, replaces the launcher's value, so that notifications go to the
      // relay.
      const bool relayed = name == std::string_view("NOTIFY_SOCKET") && !request.notifySocket.empty();
      sources.fromSystemd.push_back(std::string(name) + "=" + (relayed ? request.notifySocket : Variable(name)));
    }
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build runs its service under the options of its tests.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (std::getenv(name) != nullptr) sources.passedThrough.push_back(std::string(name) + "=" + Variable(name));
  }
#endif
  return ServiceEnvironment(sources);
}

ExecImage MakeExecImage(std::vector<std::string> words, std::vector<std::string> environment) {
  ExecImage image;
  image.words = std::move(words);
  image.environment = std::move(environment);
  image.environment.push_back(std::string(kServiceControllerVariable) + "=" + std::to_string(kHandshakeFd));
  // Pointers are taken only after the last push_back: a growing vector moves its strings, and a
  // short string keeps its characters inside the object.
  for (std::string& word : image.words) image.argv.push_back(word.data());
  image.argv.push_back(nullptr);
  for (std::string& variable : image.environment) image.envp.push_back(variable.data());
  image.envp.push_back(nullptr);
  return image;
}

// Sends NAME\0<number> from a child, without allocating.
void SendNumber(int fd, const char* name, long number) {
  char packet[64];
  size_t length = std::strlen(name);
  std::memcpy(packet, name, length);
  packet[length++] = '\0';
  char digits[24];
  size_t count = 0;
  unsigned long value = number < 0 ? 0 : static_cast<unsigned long>(number);
  // The digits come out last first and are copied in reverse below. For EXEC and 13, digits holds
  // '3', '1', and the packet is EXEC, a zero byte and 13: seven bytes, with no zero at the end.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) packet[length++] = digits[--count];
  send(fd, packet, length, MSG_NOSIGNAL);
}

// Does not return: either execve replaces the process, or an EXEC packet carries errno to the
// launcher, where AwaitReady turns it into a Win32 error.
[[noreturn]] void ExecService(const ExecImage& image, int devNull, int output, int errors,
                              int handshake, int processLock) {
  // Everything moves above the standard descriptors first, so that no
  // dup2 below overwrites a descriptor still to be placed.
  int in = fcntl(devNull, F_DUPFD_CLOEXEC, 10);
  int out = fcntl(output, F_DUPFD_CLOEXEC, 10);
  int err = fcntl(errors, F_DUPFD_CLOEXEC, 10);
  int controller = fcntl(handshake, F_DUPFD_CLOEXEC, 10);
  int lock = fcntl(processLock, F_DUPFD_CLOEXEC, 10);
  // dup2 leaves close-on-exec off on the new descriptor, so 0 to 4 survive execve. A failure is
  // reported on the original handshake descriptor, because 3 may not hold the socket yet.
  if (in < 0 || out < 0 || err < 0 || controller < 0 || lock < 0 || dup2(in, 0) < 0 ||
      dup2(out, 1) < 0 || dup2(err, 2) < 0 || dup2(controller, kHandshakeFd) < 0 || dup2(lock, kProcessLockFd) < 0) {
    SendNumber(handshake, "EXEC", errno);
    _exit(127);
  }
  // This closes the temporary copies and whatever the caller had open without close-on-exec. The
  // original handshake descriptor may go too, so later errors are sent on kHandshakeFd.
  close_range(kProcessLockFd + 1, ~0U, 0);
  if (chdir("/") != 0) {
    SendNumber(kHandshakeFd, "EXEC", errno);
    _exit(127);
  }
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  // Ignored signals and the signal mask would pass through execve, so the service would inherit
  // the caller's. sigaction refuses SIGKILL and SIGSTOP, which cannot be changed anyway, so its
  // result is ignored.
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // There is no search in PATH, and a relative program path counts from "/", the working directory
  // by now.
  execve(image.argv[0], image.argv.data(), image.envp.data());
  SendNumber(kHandshakeFd, "EXEC", errno);
  _exit(127);
}

// True when `fd` is the stream that $JOURNAL_STREAM names ("<device>:<inode>"):
// systemd connected it to the journal.
bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (named == nullptr || fstat(fd, &info) != 0) return false;
  // Device 8 and inode 12345 give "8:12345", which must match the variable in full.
  std::string expected = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                         std::to_string(static_cast<unsigned long long>(info.st_ino));
  return expected == named;
}

// One launch, from the claimed endpoint to the handover.
class Launch {
 public:
  // Takes over both descriptors but only refers to the request, which must outlive this object.
  // `pid` is -1 for a detached start, until the PID packet brings the number.
  Launch(const LaunchRequest& request, int listener, int handshake, pid_t pid)
      : request_(request), listener_(listener), handshake_(handshake), pid_(pid) {
    pending_.serviceType = request.serviceType;
    pending_.currentState = kServiceStartPending;
  }

  // A listener still held here means that the handover did not happen, so the endpoint is
  // withdrawn, under its lock. After a successful Run there is nothing left to do.
  ~Launch() {
    if (listener_.get() >= 0) {
      ControlEndpointLock lock(request_.serviceName);
      RemoveControlEndpoint(request_.serviceName, listener_.release());
    }
  }

  // Waits for READY, answering the endpoint meanwhile, then hands the
  // endpoint over and waits for the first report.
  uint32_t Run(LaunchResult* result) {
    // A client may be gone between poll and accept4; a blocking accept would then hold up the
    // handshake.
    int flags = fcntl(listener_.get(), F_GETFL);
    fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK);
    uint32_t error = AwaitReady();
    if (error != kErrorSuccess) {
      Abandon();
      return error;
    }
    // The flags belong to the open socket, not to the descriptor, so the service would receive a
    // non-blocking listener if they were not restored before it is sent.
    fcntl(listener_.get(), F_SETFL, flags);
    if (!SendPacket(handshake_.get(), "GO", listener_.get())) {
      Abandon();
      return kErrorProcessAborted;
    }
    // The service owns the endpoint now; only its socket file was ours.
    listener_.reset();
    result->pid = pid_;
    // No report in time is not an error: the process has connected, and the state stays 0.
    result->firstState = AwaitFirstReport();
    return kErrorSuccess;
  }

 private:
  uint32_t AwaitReady() {
    auto deadline = Clock::now() + request_.connectTimeout;
    while (true) {
      // The time left is worked out anew in each round, so neither requests nor unknown packets
      // restart the timeout.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return kErrorServiceRequestTimeout;
      pollfd waits[2] = {{handshake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      int ready = poll(waits, 2, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return Win32ErrorFromErrno(errno);
      if (ready <= 0) continue;
      if (waits[1].revents & POLLIN) AnswerPending();
      // Any event counts, not just POLLIN: a hang-up must reach ReceivePacket too, so that a
      // process that ended is noticed before the deadline.
      if (waits[0].revents == 0) continue;

      std::string packet;
      long received = ReceivePacket(handshake_.get(), &packet);
      if (received < 0 && errno == EAGAIN) continue;
      if (received <= 0) return kErrorProcessAborted;
      std::vector<std::string> fields = DecodeWireMessage(packet);
      if (fields.empty()) continue;
      if (fields.size() == 1 && fields[0] == "READY") return kErrorSuccess;
      std::optional<uint32_t> parsed =
          fields.size() == 2 ? ParseWireNumber(fields[1]) : std::nullopt;
      // Packets of an unexpected form are skipped, and the wait goes on.
      if (!parsed) continue;
      uint32_t number = parsed.value_or(0);
      if (fields[0] == "PID") {
        // Comes from the intermediate process of a detached start; without it Abandon would have
        // no process to kill.
        pid_ = static_cast<pid_t>(number);
      } else if (fields[0] == "EXEC") {
        // The process that sent this is already exiting by itself, so Abandon must not signal a
        // pid that may soon belong to another process.
        execFailed_ = true;
        return Win32ErrorFromErrno(static_cast<int>(number));
      } else if (fields[0] == "FAIL" && number != kErrorSuccess) {
        // Passed on as it is, unlike the number of EXEC, which is an errno.
        return number;
      }
    }
  }

  // A request that comes before the service has connected: the service is
  // start-pending and takes no control.
  void AnswerPending() {
    UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) return;
    EndpointRequest request = ReadEndpointRequest(connection.get(), kRequestTimeout);
    if (request.kind == EndpointRequest::kQuery) {
      SendEndpointReply(connection.get(), kErrorSuccess, pending_);
    } else if (request.kind == EndpointRequest::kControl) {
      uint32_t error = CheckControlCode(request.control);
      // A code that the first check refuses keeps that error; only the others are tested against
      // the pending state. Both cases reply with the pending status.
      if (error == kErrorSuccess) error = CheckControlForStatus(request.control, pending_);
      SendEndpointReply(connection.get(), error, pending_);
    }
  }

  // Returns 0 when the time runs out, when the socket is closed and when the number cannot be
  // read. Other packets are skipped.
  uint32_t AwaitFirstReport() {
    auto deadline = Clock::now() + request_.reportTimeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0 || !WaitReadable(handshake_.get(), left)) return 0;
      std::string packet;
      long received = ReceivePacket(handshake_.get(), &packet);
      if (received < 0 && errno == EAGAIN) continue;
      if (received <= 0) return 0;
      std::vector<std::string> fields = DecodeWireMessage(packet);
      if (fields.size() == 2 && fields[0] == "REPORTED") {
        return ParseWireNumber(fields[1]).value_or(0);
      }
    }
  }

  // A start that failed leaves no process behind.
  void Abandon() {
    // The test for a positive pid matters: kill with -1 would signal every process that the caller
    // may signal, and 0 its own process group.
    if (pid_ > 0 && !execFailed_) kill(pid_, SIGKILL);
  }

  const LaunchRequest& request_;
  UniqueFd listener_;
  UniqueFd handshake_;
  pid_t pid_;
  bool execFailed_ = false;
  ServiceStatus pending_;
};

}  // namespace

uint32_t LaunchService(const LaunchRequest& request, LaunchResult* result) {
  *result = LaunchResult{};
  std::vector<std::string> words = SplitImagePath(request.imagePath);
  if (words.empty()) return kErrorFileNotFound;
  const bool bySystemd = request.foreground && RunBySystemd();
  ExecImage image = MakeExecImage(std::move(words), ServiceProcessEnvironment(request, bySystemd));
  std::vector<std::string> fields = {"START", request.serviceName,
                                     std::to_string(request.serviceType)};
  fields.insert(fields.end(), request.arguments.begin(), request.arguments.end());
  std::string start = EncodeWireMessage(fields);
  // Checked before the lock, the endpoint and the process exist, so there is nothing to undo.
  if (start.size() > kMaxWireMessage) return kErrorInvalidParameter;

  UniqueFd output;
  UniqueFd errors;
  // One matching stream is enough, and then both are inherited.
  if (bySystemd && (IsJournalStream(1) || IsJournalStream(2))) {
    // systemd runs the launcher: the service writes where the launcher does.
    output.reset(fcntl(1, F_DUPFD_CLOEXEC, 10));
    errors.reset(fcntl(2, F_DUPFD_CLOEXEC, 10));
    if (output.get() < 0 || errors.get() < 0) return Win32ErrorFromErrno(errno);
  } else {
    if (!MakeFolders(StateFolder(), 0755) || !MakeFolders(StateFolder() + "/services", 0755)) {
      return Win32ErrorFromErrno(errno);
    }
    output.reset(open(ServiceOutputPath(request.serviceName).c_str(),
                      O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640));
    if (output.get() < 0) return Win32ErrorFromErrno(errno);
    // A duplicate, not a second open: standard output and error share one open file in append
    // mode.
    errors.reset(fcntl(output.get(), F_DUPFD_CLOEXEC, 10));
    if (errors.get() < 0) return Win32ErrorFromErrno(errno);
  }
  UniqueFd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (devNull.get() < 0) return Win32ErrorFromErrno(errno);

  uint32_t error = kErrorSuccess;
  const std::string& name = request.serviceName;
  // Asked before the lock, so that a running service is refused at once instead of after
  // previousProcessTimeout.
  if (ControlEndpointIsLive(name)) return kErrorServiceAlreadyRunning;
  UniqueFd processLock(AcquireServiceProcessLock(
      name, request.previousProcessTimeout, [&] { return ControlEndpointIsLive(name); }, &error));
  if (processLock.get() < 0) return error;
  // From here on a failure must withdraw the endpoint: by hand until `launch` owns the listener,
  // then through its destructor.
  int listener = ClaimControlEndpoint(name, &error);
  if (listener < 0) return error;
  int pair[2];
  // SOCK_SEQPACKET keeps the bounds of each message, so one receive yields one whole packet, and
  // it still reports when the other end has closed.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    error = Win32ErrorFromErrno(errno);
    ControlEndpointLock lock(request.serviceName);
    RemoveControlEndpoint(request.serviceName, listener);
    return error;
  }
  UniqueFd serviceEnd(pair[1]);

  pid_t child = fork();
  if (child == 0) {
    if (!request.foreground) {
      // Detached: a session of its own, and no child of the caller (the
      // intermediate process ends at once and is reaped below).
      setsid();
      pid_t service = fork();
      // The launcher's own fork gives only the intermediate process's pid, so the service's is
      // sent through the socket.
      if (service > 0) {
        SendNumber(pair[1], "PID", service);
        _exit(0);
      }
      if (service < 0) {
        SendNumber(pair[1], "EXEC", errno);
        _exit(127);
      }
    }
    ExecService(image, devNull.get(), output.get(), errors.get(), pair[1], processLock.get());
  }
  // While the launcher held this end open, the socket would not show that the service process has
  // ended.
  serviceEnd.reset();
  // The lock is the service process's from here on.
  processLock.reset();
  if (child < 0) {
    error = Win32ErrorFromErrno(errno);
    close(pair[0]);
    ControlEndpointLock lock(request.serviceName);
    RemoveControlEndpoint(request.serviceName, listener);
    return error;
  }
  if (!request.foreground) {
    // Besides reaping, this orders the packets: the intermediate process sends PID before it ends,
    // and START goes out only afterwards, so PID is queued before any answer to START.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  // A process that is gone already has left its reason in the socket,
  // which Run reads; so a failed send is no failure of its own.
  SendPacket(pair[0], start);
  Launch launch(request, listener, pair[0], request.foreground ? child : -1);
  error = launch.Run(result);
  if (error != kErrorSuccess) {
    // A foreground child has to be reaped here; a detached one is not the caller's child, so only
    // the bounded wait applies to it. The endpoint stays claimed meanwhile, as `launch` withdraws
    // it on return.
    if (request.foreground) WaitForServiceProcess(child);
    WaitForServiceProcessEnd(name, kAbandonedProcessTimeout);
  }
  return error;
}

// The pid is compared because a child inherits the variables: a program started by a systemd
// service sees SYSTEMD_EXEC_PID too, but with its parent's number.
bool RunBySystemd() {
  return Variable("SYSTEMD_EXEC_PID") == std::to_string(getpid()) && !Variable("INVOCATION_ID").empty();
}

// An exit with 3 gives 3, an end by SIGKILL (9) gives 137. 127 also stands for a process that
// cannot be waited for.
int WaitForServiceProcess(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace zeltrano
