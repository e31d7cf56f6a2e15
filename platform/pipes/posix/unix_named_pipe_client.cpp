// Named pipes on Unix stream sockets: the client end.

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/posix/socket_waits.h"

namespace zeltrano {
namespace {

// How often a client that finds the pipe busy tries again.
constexpr int kBusyRetryMs = 20;

bool FailWaiting(WaitOutcome outcome) {
  if (outcome == WaitOutcome::kTimedOut) return Fail(kErrorTimeout);
  return FailFromErrno();
}

class UnixNamedPipeClient final : public NamedPipeClient {
 public:
  explicit UnixNamedPipeClient(UniqueFd fd) : fd_(std::move(fd)) {}

  bool Write(const void* data, size_t size, WaitLimit limit) override {
    Deadline deadline(limit);
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      ssize_t count = send(fd_.get(), bytes + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count > 0) {
        done += static_cast<size_t>(count);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FailFromErrno();
      WaitOutcome outcome = WaitForSocket(fd_.get(), POLLOUT, -1, deadline);
      if (outcome != WaitOutcome::kReady) return FailWaiting(outcome);
    }
    return true;
  }

  bool Read(void* buffer, size_t size, size_t* bytesRead, WaitLimit limit) override {
    *bytesRead = 0;
    Deadline deadline(limit);
    for (;;) {
      ssize_t count = recv(fd_.get(), buffer, size, MSG_DONTWAIT);
      if (count >= 0) {
        *bytesRead = static_cast<size_t>(count);
        return true;
      }
      // The server closed with our bytes unread; what it sent before has
      // been read by now, so this is the end of the stream.
      if (errno == ECONNRESET) return true;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FailFromErrno();
      WaitOutcome outcome = WaitForSocket(fd_.get(), POLLIN, -1, deadline);
      if (outcome != WaitOutcome::kReady) return FailWaiting(outcome);
    }
  }

  bool ReadExactly(void* buffer, size_t size, WaitLimit limit, size_t* bytesRead) override {
    Deadline deadline(limit);
    char* bytes = static_cast<char*>(buffer);
    size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
      size_t count = 0;
      int leftMs = deadline.RemainingMs();
      ok = Read(bytes + done, size - done, &count, leftMs < 0 ? kInfiniteWait : WaitLimit(leftMs));
      if (ok && count == 0) ok = Fail(kErrorBrokenPipe);
      done += count;
    }
    if (bytesRead != nullptr) *bytesRead = done;
    return ok;
  }

  bool Flush(WaitLimit limit) override {
    if (!flushWaiter_) {
      flushWaiter_ = std::make_unique<PeerReadWaiter>(-1);
      if (!flushWaiter_->valid() || !flushWaiter_->Add(fd_.get())) {
        int error = errno;
        flushWaiter_.reset();
        errno = error;
        return FailFromErrno();
      }
    }
    switch (flushWaiter_->Wait(fd_.get(), Deadline(limit))) {
      case FlushOutcome::kAllRead:
        return true;
      case FlushOutcome::kPeerGone:
        return Fail(kErrorBrokenPipe);
      case FlushOutcome::kTimedOut:
        return Fail(kErrorTimeout);
      case FlushOutcome::kWoken:
      case FlushOutcome::kFailed:
        break;
    }
    return FailFromErrno();
  }

  void EndWriting() override { shutdown(fd_.get(), SHUT_WR); }

 private:
  UniqueFd fd_;
  std::unique_ptr<PeerReadWaiter> flushWaiter_;  // made at the first Flush; ends before fd_
};

// Watches the pipe's folder for a server that starts listening: it renames
// a fresh socket over the pipe's file.
class ListenWatch {
 public:
  bool active() const { return static_cast<bool>(fd_); }

  bool Start(const std::string& folder) {
    fd_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_) return false;
    return inotify_add_watch(fd_.get(), folder.c_str(), IN_MOVED_TO) >= 0;
  }

  // Waits for a change in the folder; false when none came in time.
  bool Wait(const Deadline& deadline) {
    if (WaitForSocket(fd_.get(), POLLIN, -1, deadline) != WaitOutcome::kReady) return false;
    alignas(inotify_event) char events[4096];
    while (read(fd_.get(), events, sizeof events) > 0) {
    }
    return true;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

std::unique_ptr<NamedPipeClient> NamedPipeClient::Open(const std::string& name, WaitLimit busyWait) {
  std::optional<std::string> path = NamedPipePath(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!path || path->size() >= sizeof address.sun_path) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  std::memcpy(address.sun_path, path->c_str(), path->size() + 1);

  Deadline deadline(busyWait);
  ListenWatch watch;
  for (;;) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return std::make_unique<UnixNamedPipeClient>(std::move(fd));
    }
    int error = errno;
    fd.reset();
    // Full (EAGAIN): the line of waiting clients has no room. Refused: the
    // socket is left by a server that has ended, and one may start.
    if (error != ECONNREFUSED && error != EAGAIN) {
      SetLastErrorFromErrno(error);
      return nullptr;
    }
    if (deadline.Expired()) break;
    if (!watch.active()) {
      // Watch first, then try again: a server that listened again in
      // between is found by the next attempt.
      if (!watch.Start(path->substr(0, path->rfind('/')))) break;
      continue;
    }
    // Room in the line shows nowhere: look again after a short while.
    watch.Wait(Deadline(WaitLimit(deadline.RemainingMs(kBusyRetryMs))));
  }
  SetLastError(kErrorPipeBusy);
  return nullptr;
}

}  // namespace zeltrano
