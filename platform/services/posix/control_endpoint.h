#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/base/posix/unique_fd.h"
#include "platform/services/service_manager.h"

namespace zeltrano {

// Sequenced-packet Unix sockets: a service's control endpoint and the
// launcher's handshake socket. Every descriptor is close-on-exec.

// Sends one packet, with the descriptor `passFd` attached when it is not -1.
// False with errno on failure. Never raises SIGPIPE.
bool SendPacket(int fd, const std::string& packet, int passFd = -1);

// Receives one packet into *packet; a descriptor that comes with it is
// stored in *receivedFd when that is not null (else closed), -1 when none
// came. Returns the packet's size, 0 at the end of the connection, -1 with
// errno on failure (EAGAIN when the socket's receive timeout passed).
long ReceivePacket(int fd, std::string* packet, int* receivedFd = nullptr);

// Waits up to `timeout` until `fd` can be read; false when it cannot.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);

// Sets the receive timeout (SO_RCVTIMEO) and send timeout (SO_SNDTIMEO).
void SetSocketTimeouts(int fd, std::chrono::milliseconds timeout);

// True when the peer of a connected Unix socket is root or the process's
// own effective user: the administrators who may control a service.
bool PeerIsAdministrator(int fd);

// Claims the service's control endpoint for a new service process: returns
// the listening socket (mode 0666: every user may query) or -1 with the Win32 error in *error:
// ERROR_SERVICE_ALREADY_RUNNING while a process listens there, else the
// error of the socket calls. A socket file left by a process that ended is
// replaced. Claims are serialised through the service's lock file.
int ClaimControlEndpoint(const std::string& name, uint32_t* error);

// True while a process listens on the service's control endpoint.
bool ControlEndpointIsLive(const std::string& name);

// The process lock of a service: a lock file that the launcher locks before
// it starts a service process and hands over to that process, which holds
// it until it ends. The lock is therefore free exactly when no process of
// the service lives, whatever the service last reported and however its
// process ended.

// Takes the process lock for a new process of the service, waiting up to
// `timeout` while a previous process still lives. Returns the locked
// descriptor (close-on-exec), or -1 with the Win32 error in *error:
// ERROR_SERVICE_ALREADY_RUNNING when the lock stayed taken or `giveUp`
// returned true during the wait (it is asked between the attempts).
int AcquireServiceProcessLock(const std::string& name, std::chrono::milliseconds timeout,
                              const std::function<bool()>& giveUp, uint32_t* error);

// True while a process of the service lives.
bool ServiceProcessIsAlive(const std::string& name);

// Waits up to `timeout` until no process of the service lives; false when
// one still does.
bool WaitForServiceProcessEnd(const std::string& name, std::chrono::milliseconds timeout);

// Holds the service's lock file locked while it lives. Claims of the
// endpoint take it; a service that gives its endpoint up holds it from
// before it shuts its listener down until the socket file is gone, so that
// a new claim never loses its fresh socket file.
class ControlEndpointLock {
 public:
  explicit ControlEndpointLock(const std::string& name);
  ControlEndpointLock(const ControlEndpointLock&) = delete;
  ControlEndpointLock& operator=(const ControlEndpointLock&) = delete;
  bool locked() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;
};

// Removes the service's socket file and closes `listener`; the caller holds
// the ControlEndpointLock.
void RemoveControlEndpoint(const std::string& name, int listener);

// A request that arrived at a service's endpoint.
struct EndpointRequest {
  enum Kind { kNone, kQuery, kControl } kind = kNone;
  uint32_t control = 0;
};

// Reads the one request of a connection accepted on a service's endpoint,
// waiting at most `timeout` for it. A query from anybody; a control only
// from an administrator. kNone for a control from any other peer, for a
// peer that sends nothing in time, or that sends something else.
EndpointRequest ReadEndpointRequest(int connection, std::chrono::milliseconds timeout);

// Answers a request: STATUS with `error` and `status`. A peer that has gone
// away is ignored.
void SendEndpointReply(int connection, uint32_t error, const ServiceStatus& status);

// The outcome of a request to a service's endpoint.
enum class EndpointReply {
  kAnswered,    // *reply holds the service's answer
  kNoService,   // no live process listens (none ever did, it ended, or it
                // ended the connection without answering)
  kTimedOut,    // the service did not answer within the timeout
  kFailed,      // the request could not be made; *error says why
};

// Connects to the service's endpoint, sends `request` and waits up to
// `timeout` for the one answer.
EndpointReply RequestControlEndpoint(const std::string& name, const std::string& request,
                                     std::chrono::milliseconds timeout, std::string* reply,
                                     uint32_t* error);

}  // namespace zeltrano
