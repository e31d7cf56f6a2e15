/*
 * Sends one datagram to the Unix socket that the environment names, and returns false where none
 * is named or the send fails.
 */
#include "platform/services/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/base/posix/unique_fd.h"

namespace zeltrano {

bool SendSystemdNotification(const std::string& message) {
  const char* name = std::getenv(kNotifySocketVariable);
  if (name == nullptr) return false;
  size_t length = std::strlen(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (length < 2 || length > sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) {
    return false;
  }
  // A path needs room for its NUL: with the 108 bytes of Linux it may have 107 characters, while
  // an abstract name may fill all 108.
  if (name[0] == '/' && length == sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name, length);
  // An abstract name starts with a NUL byte and is exactly as long as given.
  if (name[0] == '@') address.sun_path[0] = '\0';
  // Trailing zero bytes would count as part of an abstract name, so the length ends with the last
  // given byte.
  socklen_t addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  // SetStatus calls this with its lock held, so the send must not block.
  ssize_t sent = sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address), addressLength);
  return sent == static_cast<ssize_t>(message.size());
}

}  // namespace zeltrano
