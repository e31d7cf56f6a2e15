/*
 * Lets a service process be found, queried and controlled through a Unix socket and lock files
 * named after the service. A process lock shows that the process lives, while the socket shows
 * that it takes requests. The service side claims the endpoint, reads one request per call and
 * sends a status reply; the client side connects, sends a packet and classifies the outcome.
 * Sockets are of type SOCK_SEQPACKET, so one send arrives as one message without framing. Failures
 * are passed on as Win32 error codes.
 */
#include "platform/services/posix/control_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/services/posix/service_paths.h"
#include "platform/services/service_wire.h"

namespace zeltrano {
namespace {

// The address of a socket file. A path too long for sockaddr_un is reached
// through its open folder (/proc/self/fd/N/name), which the kernel resolves
// at bind and connect.
class UnixAddress {
 public:
  explicit UnixAddress(const std::string& path) {
    address_.sun_family = AF_UNIX;
    std::string target = path;
    // The path needs room for its closing 0 as well: with the 108 bytes of Linux, 107 characters
    // fit directly and 108 take the detour through the folder.
    if (target.size() >= sizeof address_.sun_path) {
      size_t slash = path.find_last_of('/');
      if (slash == std::string::npos) return;
      // O_PATH is enough, since the descriptor only serves as a starting point for the lookup. It
      // must stay open as long as the address is used, because the text in `address_` contains its
      // number.
      folder_.reset(open(path.substr(0, slash + 1).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!folder_) return;
      target = "/proc/self/fd/" + std::to_string(folder_.get()) + path.substr(slash);
      if (target.size() >= sizeof address_.sun_path) return;
    }
    std::memcpy(address_.sun_path, target.c_str(), target.size() + 1);
    valid_ = true;
  }
  // A copy would carry the same descriptor number in its path without controlling how long that
  // descriptor stays open.
  UnixAddress(const UnixAddress&) = delete;
  UnixAddress& operator=(const UnixAddress&) = delete;

  bool valid() const { return valid_; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t size() const { return sizeof address_; }

 private:
  sockaddr_un address_ {};
  UniqueFd folder_;
  bool valid_ = false;
};


// flock offers no wait with a timeout, so the lock is polled. With a timeout of 25 ms the tries
// fall at about 0, 10, 20 and 30 ms, and the last one ends the wait.
constexpr std::chrono::milliseconds kProcessLockPoll{10};

// Tries the process lock once: the locked descriptor, -1 with errno
// EWOULDBLOCK while a process holds it, or -1 with another errno.
int TryProcessLock(const std::string& name, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  // The lock belongs to the open file, not to the file's existence: the kernel drops it when the
  // last descriptor closes, even after a crash, so a leftover file does no harm.
  UniqueFd fd(open(ServiceProcessLockPath(name).c_str(), flags, 0600));
  if (fd.get() < 0) return -1;
  int locked;
  do {
    locked = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 ? fd.release() : -1;
}

}  // namespace

bool ControlEndpointIsLive(const std::string& name) {
  UnixAddress address(ServiceEndpointPath(name));
  if (!address.valid()) return false;
  UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) return false;
  // EAGAIN means that the queue of waiting connections is full, so somebody is listening. The
  // socket does not block, which keeps the probe from hanging on a busy service.
  return connect(probe.get(), address.get(), address.size()) == 0 || errno == EAGAIN;
}

// Returns the descriptor that holds the lock. The caller owns it and must keep it open for as long
// as the process is to count as alive.
int AcquireServiceProcessLock(const std::string& name, std::chrono::milliseconds timeout,
                              const std::function<bool()>& giveUp, uint32_t* error) {
  if (!MakeServiceEndpointFolder()) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int fd = TryProcessLock(name, true);
    if (fd >= 0) {
      *error = kErrorSuccess;
      return fd;
    }
    // Only a lock held elsewhere can clear up by waiting; any other error is reported at once.
    if (errno != EWOULDBLOCK) {
      *error = Win32ErrorFromErrno(errno);
      return -1;
    }
    // Checked after the attempt, so even a timeout of 0 tries once. `giveUp` may be empty and is
    // then skipped.
    if (std::chrono::steady_clock::now() >= deadline || (giveUp && giveUp())) {
      *error = kErrorServiceAlreadyRunning;
      return -1;
    }
    std::this_thread::sleep_for(kProcessLockPoll);
  }
}

bool ServiceProcessIsAlive(const std::string& name) {
  // Does not create the file, so asking about a name that never ran leaves nothing behind and
  // answers false. A lock obtained here is given up again when `fd` goes out of scope.
  UniqueFd fd(TryProcessLock(name, false));
  return fd.get() < 0 && errno == EWOULDBLOCK;
}

bool WaitForServiceProcessEnd(const std::string& name, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (ServiceProcessIsAlive(name)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kProcessLockPoll);
  }
  return true;
}

ControlEndpointLock::ControlEndpointLock(const std::string& name)
    : fd_(open(ServiceLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
  // A failure in either step leaves `fd_` empty, so the descriptor alone tells whether the lock is
  // held.
  if (!fd_) return;
  int locked;
  do {
    // Waits without a limit, unlike the process lock.
    locked = flock(fd_.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) fd_.reset();
}

bool SendPacket(int fd, const std::string& packet, int passFd) {
  iovec part {const_cast<char*>(packet.data()), packet.size()};
  msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // The union of header and payload needs the alignment of cmsghdr, which a plain char array does
  // not guarantee.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    // The kernel gives the receiver a descriptor of its own, so the sender still has to close
    // `passFd`.
    std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
  }
  while (true) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE, where SIGPIPE would by default end the
    // process.
    ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<size_t>(sent) == packet.size();
    if (errno != EINTR) return false;
  }
}

// Returns the packet's length, 0 when the peer closed, or -1 with errno set. A descriptor stored
// in `receivedFd` belongs to the caller.
long ReceivePacket(int fd, std::string* packet, int* receivedFd) {
  if (receivedFd != nullptr) *receivedFd = -1;
  // One buffer per thread, so that a small packet costs no large fill.
  thread_local std::vector<char> buffer(kMaxWireMessage);
  iovec part {buffer.data(), buffer.size()};
  msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  bool reset = false;
  while (true) {
    received = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (received >= 0) break;
    if (errno == EINTR) continue;
    // A peer that closed with our packets unread in its queue leaves a
    // reset, reported ahead of the packets it had sent; those still count.
    if (errno == ECONNRESET && !reset) {
      reset = true;
      continue;
    }
    break;
  }
  if (received < 0) {
    packet->clear();
    return -1;
  }
  packet->assign(buffer.data(), static_cast<size_t>(received));
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
       header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The buffer is rounded up for alignment, so on a 64-bit system two descriptors can arrive: a
    // header of 16 bytes and a length of 24 give (24 - 16) / 4 = 2.
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      // The first descriptor goes to the caller if wanted. Any other is closed right here, since
      // the kernel has already opened it in this process and it would leak.
      if (receivedFd != nullptr && *receivedFd < 0) {
        *receivedFd = passed;
      } else {
        UniqueFd unwanted(passed);
      }
    }
  }
  return static_cast<long>(received);
}

bool WaitReadable(int fd, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative timeout would make poll wait forever, so an expired deadline becomes 0, which
    // still checks the socket once.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd entry {fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    // Also true when the peer hung up or an error is pending; the following read then reports it.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

void SetSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval value {};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // The remainder is converted to microseconds: 1500 ms become 1 second and 500000 microseconds. A
  // timeout of 0 would mean waiting without limit for these options.
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

bool PeerIsAdministrator(int fd) {
  ucred peer {};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  // Accepts root and the user this process runs as. The kernel recorded the peer's identity when
  // it connected, so the peer cannot choose it in a message.
  return peer.uid == 0 || peer.uid == geteuid();
}

int ClaimControlEndpoint(const std::string& name, uint32_t* error) {
  if (!MakeServiceEndpointFolder()) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  std::string path = ServiceEndpointPath(name);
  UnixAddress address(path);
  if (!address.valid()) {
    *error = kErrorInvalidName;
    return -1;
  }
  // Makes probing, unlinking and binding one step among claimants. Otherwise two of them could
  // find the same dead socket, and the slower one would unlink the endpoint the faster one had
  // just bound.
  ControlEndpointLock lock(name);
  if (!lock.locked()) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }

  UniqueFd probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (probe.get() < 0) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  if (connect(probe.get(), address.get(), address.size()) == 0 || errno == EAGAIN) {
    *error = kErrorServiceAlreadyRunning;
    return -1;
  }
  // ECONNREFUSED means a socket file that nobody listens on, ENOENT no file at all. Only these
  // allow the name to be taken; after other errors the file is left alone.
  if (errno != ECONNREFUSED && errno != ENOENT) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  // bind fails on an existing path, so the file of an ended process has to go first.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }

  UniqueFd listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (listener.get() < 0 || bind(listener.get(), address.get(), address.size()) != 0 ||
      chmod(path.c_str(), 0666) != 0 || listen(listener.get(), 64) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return -1;
  }
  *error = kErrorSuccess;
  return listener.release();
}

void RemoveControlEndpoint(const std::string& name, int listener) {
  // Unlinked while the listener is still open. In the reverse order, a new process could claim the
  // name in between and lose its fresh socket file to this unlink.
  unlink(ServiceEndpointPath(name).c_str());
  close(listener);
}

EndpointRequest ReadEndpointRequest(int connection, std::chrono::milliseconds timeout) {
  SetSocketTimeouts(connection, timeout);
  std::string packet;
  // A timeout, a closed connection and an error all give the empty request, as do malformed
  // messages and controls without the right to send them.
  if (ReceivePacket(connection, &packet) <= 0) return {};
  std::vector<std::string> fields = DecodeWireMessage(packet);
  // Every user may query; only an administrator may control.
  if (fields.size() == 1 && fields[0] == "QUERY") return {EndpointRequest::kQuery, 0};
  if (!PeerIsAdministrator(connection)) return {};
  if (fields.size() == 2 && fields[0] == "CONTROL") {
    if (std::optional<uint32_t> control = ParseWireNumber(fields[1])) {
      return {EndpointRequest::kControl, *control};
    }
  }
  return {};
}

void SendEndpointReply(int connection, uint32_t error, const ServiceStatus& status) {
  SendPacket(connection, EncodeStatusReply(error, status));
}

// Sets `error` only for kFailed; the other outcomes leave it at kErrorSuccess.
EndpointReply RequestControlEndpoint(const std::string& name, const std::string& request,
                                     std::chrono::milliseconds timeout, std::string* reply,
                                     uint32_t* error) {
  *error = kErrorSuccess;
  UnixAddress address(ServiceEndpointPath(name));
  if (!address.valid()) {
    *error = kErrorInvalidName;
    return EndpointReply::kFailed;
  }
  UniqueFd connection(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (connection.get() < 0) {
    *error = Win32ErrorFromErrno(errno);
    return EndpointReply::kFailed;
  }
  // Set before connecting, because the send timeout also limits how long connect waits for a place
  // in a full queue; running out shows as EAGAIN.
  SetSocketTimeouts(connection.get(), timeout);
  int connected;
  do {
    connected = connect(connection.get(), address.get(), address.size());
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    if (errno == ECONNREFUSED || errno == ENOENT) return EndpointReply::kNoService;
    if (errno == EAGAIN) return EndpointReply::kTimedOut;
    *error = Win32ErrorFromErrno(errno);
    return EndpointReply::kFailed;
  }
  if (!SendPacket(connection.get(), request)) {
    // The service ended after accepting the connection into its queue, which counts the same as
    // finding none.
    if (errno == EPIPE || errno == ECONNRESET) return EndpointReply::kNoService;
    if (errno == EAGAIN) return EndpointReply::kTimedOut;
    *error = Win32ErrorFromErrno(errno);
    return EndpointReply::kFailed;
  }
  long received = ReceivePacket(connection.get(), reply);
  if (received > 0) return EndpointReply::kAnswered;
  // A close without an answer counts as no service too, so a caller cannot tell it from an
  // endpoint that is absent.
  if (received == 0 || errno == ECONNRESET) return EndpointReply::kNoService;
  if (errno == EAGAIN) return EndpointReply::kTimedOut;
  *error = Win32ErrorFromErrno(errno);
  return EndpointReply::kFailed;
}

}  // namespace zeltrano
