#pragma once

#include <sys/types.h>

#include <string>

#include "platform/base/posix/unique_fd.h"

namespace zeltrano {

// Carries a service process's notifications to systemd as the unit's main
// process, the launcher, so that the unit takes notifications from its main
// process alone (NotifyAccess=main).
//
// The relay is a datagram socket of an abstract name of its own, which the
// service gets as its NOTIFY_SOCKET. Only datagrams that the kernel
// attributes to the service process are forwarded, and of those only what
// a service says of itself (IsServiceNotification, systemd_notify.h), one
// datagram for one, in order, to the socket that the launcher's own
// $NOTIFY_SOCKET names.
class NotifyRelay {
 public:
  // Binds the socket; false (and no relay) when that fails.
  bool Open();

  // The name for the service's NOTIFY_SOCKET ("@..."); empty before Open.
  const std::string& name() const { return name_; }

  // Forwards the notifications of process `pid`, a child of the caller,
  // until it has ended, then those still queued; returns the process's exit
  // status as WaitForServiceProcess (service_launcher.h) does.
  int ForwardUntilEnd(pid_t pid);

 private:
  // Forwards what is queued; false once the socket fails.
  bool ForwardQueued(pid_t pid);

  UniqueFd socket_;
  std::string name_;
};

}  // namespace zeltrano
