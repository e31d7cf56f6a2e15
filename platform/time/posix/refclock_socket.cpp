/*
 * Sends clock samples to a chrony reference clock socket, one datagram each, over a socket opened
 * once and closed with the object. Failures come back as false with the system's error text.
 */
#include "platform/time/refclock_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace zeltrano {
namespace {

constexpr int kSockMagic = 0x534f434b;  // "SOCK"

// The datagram as chrony reads it.
struct SockSample {
  // The struct goes out as raw memory, so the order and types of its fields must match the
  // receiver's.
  timeval tv;
  double offset;
  int pulse;
  int leap;
  int pad;
  int magic;
};

}  // namespace

// Being non-blocking, a send to a full queue fails at once instead of waiting.
RefclockSocket::RefclockSocket(std::string path)
    : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}

RefclockSocket::~RefclockSocket() {
  if (fd_ >= 0) close(fd_);
}

bool RefclockSocket::Send(const RefclockSample& sample, std::string& error) {
  int code = 0;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd_ < 0) {
    code = EBADF;
  } else if (path_.empty() || path_.size() >= sizeof address.sun_path) {
    // The path must leave room for its terminator; an empty path gets the same error.
    code = ENAMETOOLONG;
  } else {
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    SockSample datagram{};
    datagram.tv.tv_sec = static_cast<time_t>(sample.seconds);
    datagram.tv.tv_usec = static_cast<suseconds_t>(sample.microseconds);
    datagram.offset = sample.offset;
    datagram.pulse = 0;
    datagram.leap = sample.leap;
    datagram.magic = kSockMagic;
    // Sent to the path each time, so a daemon that made its socket anew
    // is reached again.
    if (sendto(fd_, &datagram, sizeof datagram, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
               sizeof address) == static_cast<ssize_t>(sizeof datagram)) {
      return true;
    }
    code = errno;
  }
  error = std::strerror(code);
  return false;
}

}  // namespace zeltrano
