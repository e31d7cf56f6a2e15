#include "platform/pipes/posix/socket_waits.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zeltrano {
namespace {

// Bytes (in buffer accounting) sent on `fd` that the peer has not read yet.
bool UnreadBytes(int fd, int* count) { return ioctl(fd, SIOCOUTQ, count) == 0; }

bool PeerHasGone(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

Deadline::Deadline(WaitLimit limit)
    : infinite_(limit.count() < 0), end_(std::chrono::steady_clock::now() + std::max(limit, WaitLimit(0))) {}

bool Deadline::Expired() const { return !infinite_ && std::chrono::steady_clock::now() >= end_; }

int Deadline::RemainingMs(int cap) const {
  if (infinite_) return cap;
  auto left = end_ - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  if (cap >= 0 && ms > cap) return cap;
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

WaitOutcome WaitForSocket(int fd, short events, int wakeFd, const Deadline& deadline) {
  pollfd entries[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
  nfds_t count = wakeFd >= 0 ? 2 : 1;
  for (;;) {
    int ready = poll(entries, count, deadline.RemainingMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kFailed;
    }
    if (count == 2 && entries[1].revents != 0) return WaitOutcome::kWoken;
    if (entries[0].revents != 0) return WaitOutcome::kReady;
    if (deadline.Expired()) return WaitOutcome::kTimedOut;
  }
}

PeerReadWaiter::PeerReadWaiter(int wakeFd) : pollerFd_(epoll_create1(EPOLL_CLOEXEC)), wakeFd_(wakeFd) {
  if (!pollerFd_ || wakeFd_ < 0) return;
  epoll_event wakeEvent{};
  wakeEvent.events = EPOLLIN;
  wakeEvent.data.fd = wakeFd_;
  if (epoll_ctl(pollerFd_.get(), EPOLL_CTL_ADD, wakeFd_, &wakeEvent) != 0) {
    int error = errno;
    pollerFd_.reset();
    errno = error;
  }
}

PeerReadWaiter::~PeerReadWaiter() = default;

bool PeerReadWaiter::Add(int fd) {
  // Edge-triggered interest in "writable" reports every buffer the peer
  // frees, although the socket stays writable throughout.
  epoll_event socketEvent{};
  socketEvent.events = EPOLLOUT | EPOLLET;
  socketEvent.data.fd = fd;
  return epoll_ctl(pollerFd_.get(), EPOLL_CTL_ADD, fd, &socketEvent) == 0;
}

FlushOutcome PeerReadWaiter::Wait(int fd, const Deadline& deadline) {
  // The kernel may wake us a moment before its count of unread bytes
  // settles; a bounded, growing pause makes up for such a missed change
  // without turning the wait into polling.
  int recheckMs = 1;
  for (;;) {
    int unread = 0;
    if (!UnreadBytes(fd, &unread)) return FlushOutcome::kFailed;
    if (unread == 0) return PeerHasGone(fd) ? FlushOutcome::kPeerGone : FlushOutcome::kAllRead;
    if (deadline.Expired()) return FlushOutcome::kTimedOut;
    epoll_event events[2];
    int ready = epoll_wait(pollerFd_.get(), events, 2, deadline.RemainingMs(recheckMs));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return FlushOutcome::kFailed;
    }
    if (ready == 0) recheckMs = std::min(recheckMs * 2, 100);
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.fd == wakeFd_ && wakeFd_ >= 0) return FlushOutcome::kWoken;
      if (events[i].data.fd == fd && (events[i].events & (EPOLLHUP | EPOLLERR)) != 0) {
        return FlushOutcome::kPeerGone;
      }
    }
  }
}

}  // namespace zeltrano
