/*
 * Stands between a service process and systemd: datagrams the child sends to an abstract Unix
 * socket are checked and sent on by the launcher itself. Open must succeed first, since it sets
 * both the socket and the name for the child. ForwardUntilEnd then sleeps in poll and has
 * ForwardQueued empty the queue at each wake-up. The child's end is noticed without reaping it, so
 * that WaitForServiceProcess can still collect the exit status.
 */
#include "platform/services/posix/notify_relay.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/services/posix/service_launcher.h"
#include "platform/services/systemd_notify.h"

namespace zeltrano {
namespace {

// How often the end of the process is looked for where the kernel gives no
// descriptor for it.
constexpr int kEndPollMilliseconds = 100;

// True when process `pid`, a child of the caller, has ended (not reaped).
bool HasEnded(pid_t pid) {
  // With WNOHANG, waitid also returns 0 while the child still runs and leaves si_pid at 0, hence
  // the zeroed info and the comparison.
  siginfo_t info {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

}  // namespace

bool NotifyRelay::Open() {
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  int on = 1;
  // Set before the bind, so that no datagram can reach the named socket without its sender's
  // credentials.
  if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return false;
  // An address of the family alone: the kernel binds a unique abstract name.
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sa_family_t)) != 0) return false;
  socklen_t length = sizeof address;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  // Counts the leading NUL: a returned length of 8 less the 2 bytes of the family gives 6, so
  // name_ becomes "@" and five characters.
  const size_t nameLength = length - offsetof(sockaddr_un, sun_path);
  if (nameLength < 2 || address.sun_path[0] != '\0') return false;
  name_ = "@" + std::string(address.sun_path + 1, nameLength - 1);
  socket_ = std::move(fd);
  return true;
}

bool NotifyRelay::ForwardQueued(pid_t pid) {
  while (true) {
    char buffer[4096];
    iovec part {buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header {};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t length = recvmsg(socket_.get(), &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (length < 0) return errno == EAGAIN || errno == EINTR;
    // Descriptors are never relayed: any that came along are closed.
    bool fromService = false;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
      if (item->cmsg_level != SOL_SOCKET) continue;
      if (item->cmsg_type == SCM_CREDENTIALS) {
        ucred sender {};
        std::memcpy(&sender, CMSG_DATA(item), sizeof sender);
        fromService = sender.pid == pid;
      } else if (item->cmsg_type == SCM_RIGHTS) {
        size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
          close(fd);
        }
      }
    }
    // A datagram over 4096 bytes arrives cut short and is dropped whole, as is one whose control
    // data did not fit.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || !fromService) continue;
    std::string message(buffer, static_cast<size_t>(length));
    if (IsServiceNotification(message)) SendSystemdNotification(message);
  }
}

int NotifyRelay::ForwardUntilEnd(pid_t pid) {
  // Without a descriptor `end` is empty, and the loop wakes at least every 100 ms to ask HasEnded.
  UniqueFd end(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    pollfd waits[2] = {{socket_.get(), POLLIN, 0}, {end.get(), POLLIN, 0}};
    int ready = poll(waits, end ? 2 : 1, end ? -1 : kEndPollMilliseconds);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0 && (waits[0].revents & POLLIN) != 0 && !ForwardQueued(pid)) break;
    if (end ? (waits[1].revents & POLLIN) != 0 : HasEnded(pid)) {
      // Picks up what the process sent between the pass above and its end.
      ForwardQueued(pid);
      break;
    }
  }
  return WaitForServiceProcess(pid);
}

}  // namespace zeltrano
