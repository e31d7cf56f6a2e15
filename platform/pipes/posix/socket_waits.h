#pragma once

// Waits on stream sockets that sleep in the kernel and end early when a
// wake descriptor (an eventfd that another thread signals) becomes readable.

#include <chrono>

#include "platform/base/posix/unique_fd.h"
#include "platform/pipes/named_pipe.h"

namespace zeltrano {

// The moment by which a wait gives up; a WaitLimit of kInfiniteWait never.
class Deadline {
 public:
  explicit Deadline(WaitLimit limit);

  bool Expired() const;

  // What is left, rounded up to whole milliseconds and at most `cap` (when
  // given), for poll and epoll_wait: -1 without a deadline or cap.
  int RemainingMs(int cap = -1) const;

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point end_;
};

enum class WaitOutcome { kReady, kWoken, kTimedOut, kFailed };

// Waits until `fd` reports one of `events` (or POLLHUP / POLLERR) or
// `wakeFd` (when not -1) becomes readable. kFailed leaves errno.
WaitOutcome WaitForSocket(int fd, short events, int wakeFd, const Deadline& deadline);

enum class FlushOutcome { kAllRead, kPeerGone, kTimedOut, kWoken, kFailed };

// Waits until the peer of a connected stream socket has read every byte
// written to it. The kernel wakes a writer whenever the peer frees a buffer
// it was sent, so the wait sleeps until then.
class PeerReadWaiter {
 public:
  // An epoll set that also watches `wakeFd` (when not -1); see valid().
  explicit PeerReadWaiter(int wakeFd);
  ~PeerReadWaiter();
  PeerReadWaiter(const PeerReadWaiter&) = delete;
  PeerReadWaiter& operator=(const PeerReadWaiter&) = delete;

  // False when the epoll set could not be made (errno tells why).
  bool valid() const { return static_cast<bool>(pollerFd_); }

  // Watches the connected socket `fd`, which leaves the set when it is
  // closed. False with errno.
  bool Add(int fd);

  // Waits for an added socket `fd`. kFailed leaves errno.
  FlushOutcome Wait(int fd, const Deadline& deadline);

 private:
  UniqueFd pollerFd_;
  int wakeFd_;
};

}  // namespace zeltrano
