#include "platform/time/refclock_socket.h"

#include <utility>

namespace zeltrano {

// Windows has no time daemon that takes chrony's samples: nothing is sent.
RefclockSocket::RefclockSocket(std::string path) : path_(std::move(path)) {}

RefclockSocket::~RefclockSocket() = default;

bool RefclockSocket::Send(const RefclockSample& /*sample*/, std::string& error) {
  error = "no time daemon socket on Windows";
  return false;
}

}  // namespace zeltrano
