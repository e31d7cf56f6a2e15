// Named pipes on Unix stream sockets: the server end.
//
// The pipe \\.\NS\NAME is the socket <runtime>/NS/NAME, bound under a hidden
// name and renamed over the pipe's file, so a client never finds the name
// missing. Its listening socket stays open while the pipe exists: clients
// that come while one is served wait in the kernel's queue and then in the
// pipe's own line, where each one's user is known (SO_PEERCRED), so that
// the instance goes to them in turns of their users. A lock on the file
// .locks/NAME.lock, held while the pipe exists, makes the pipe one
// instance across processes and tells a live pipe from the file that a
// crashed server left behind. The lock's folder is open to the pipe's
// account only: a lock needs no more than read access, so a lock file that
// others could open would let them keep the service from its pipe.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/posix/socket_waits.h"

namespace zeltrano {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kLockFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr mode_t kSocketMode = 0666;
constexpr std::chrono::milliseconds kPauseAfterFailedAccept{100};
// Connections the kernel queues before the pipe takes them into its line.
constexpr int kBacklog = 64;
// The pipe's line of waiting clients: room for this many, and for this
// many of one user.
constexpr size_t kLineRoom = 64;
constexpr size_t kLinePerUser = 16;


bool FillAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The folder exists, belongs to this account and has `mode`: 0755 for the
// pipe's folder, so that nobody else can replace the pipe's file, 0700
// for the lock's.
uint32_t PrepareFolder(const std::string& folder, mode_t mode) {
  if (!MakeFolders(folder, mode)) return Win32ErrorFromErrno(errno == 0 ? ENOTDIR : errno);
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) return kErrorAccessDenied;
  if ((info.st_mode & 07777) != mode && chmod(folder.c_str(), mode) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  return kErrorSuccess;
}

class UnixNamedPipe final : public NamedPipe {
 public:
  UnixNamedPipe(std::string path, std::string freshPath, UniqueFd lockFd, UniqueFd wakeFd)
      : path_(std::move(path)),
        freshPath_(std::move(freshPath)),
        lockFd_(std::move(lockFd)),
        wakeFd_(std::move(wakeFd)),
        flushWaiter_(std::make_unique<PeerReadWaiter>(wakeFd_.get())) {}

  bool valid() const { return flushWaiter_->valid(); }

  ~UnixNamedPipe() override { CloseHandle(); }

  // Binds a listening socket under the hidden name, opens it to everyone
  // and renames it over the pipe's file.
  bool Listen() {
    unlink(freshPath_.c_str());
    sockaddr_un address;
    if (!FillAddress(freshPath_, &address)) return Fail(kErrorInvalidName);
    UniqueFd socketFd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socketFd.get();
    if (fd < 0) return FailFromErrno();
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(freshPath_.c_str(), kSocketMode) != 0 || listen(fd, kBacklog) != 0 ||
        rename(freshPath_.c_str(), path_.c_str()) != 0) {
      int error = errno;
      socketFd.reset();
      unlink(freshPath_.c_str());
      errno = error;
      return FailFromErrno();
    }
    listenFd_ = std::move(socketFd);
    state_ = State::kListening;
    return true;
  }

  bool ConnectNamedPipe() override {
    Call call(*this);
    if (!call.open()) return false;
    if (state_ == State::kConnected) return Fail(kErrorPipeConnected);
    for (;;) {
      int error = 0;
      TakeArrivals(&error);
      if (!line_.empty()) {
        size_t next = NextInLine();
        UniqueFd connection = std::move(line_[next].fd);
        uid_t user = line_[next].user;
        line_.erase(line_.begin() + static_cast<std::ptrdiff_t>(next));
        if (!flushWaiter_->Add(connection.get())) return PauseAndFail(Win32ErrorFromErrno(errno));
        if (lastTurns_.size() > kLineRoom * 16) lastTurns_.clear();
        lastTurns_[user] = ++turns_;
        connectionFd_ = std::move(connection);
        state_ = State::kConnected;
        return true;
      }
      if (error != 0) return PauseAndFail(Win32ErrorFromErrno(error));
      WaitOutcome outcome = WaitForSocket(listenFd_.get(), POLLIN, wakeFd_.get(), Deadline(kInfiniteWait));
      if (outcome == WaitOutcome::kWoken) return Fail(kErrorOperationAborted);
      if (outcome == WaitOutcome::kFailed) return FailFromErrno();
    }
  }

  bool ReadFile(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit) override {
    return Read(buffer, size, bytesRead, limit, false);
  }

  bool ReadFileYielding(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit) override {
    return Read(buffer, size, bytesRead, limit, true);
  }

  bool WriteFile(const void* data, uint32_t size, uint32_t* bytesWritten) override {
    *bytesWritten = 0;
    Call call(*this);
    if (!call.open() || !call.connected()) return false;
    const char* bytes = static_cast<const char*>(data);
    while (*bytesWritten < size) {
      ssize_t count = send(connectionFd_.get(), bytes + *bytesWritten, size - *bytesWritten,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
      if (count > 0) {
        *bytesWritten += static_cast<uint32_t>(count);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FailFromErrno();
      WaitOutcome outcome = WaitForSocket(connectionFd_.get(), POLLOUT, wakeFd_.get(), Deadline(kInfiniteWait));
      if (outcome == WaitOutcome::kWoken) return Fail(kErrorOperationAborted);
      if (outcome == WaitOutcome::kFailed) return FailFromErrno();
    }
    return true;
  }

  bool FlushFileBuffers(WaitLimit limit) override {
    Call call(*this);
    if (!call.open() || !call.connected()) return false;
    switch (flushWaiter_->Wait(connectionFd_.get(), Deadline(limit))) {
      case FlushOutcome::kAllRead:
        return true;
      case FlushOutcome::kPeerGone:
        return Fail(kErrorBrokenPipe);
      case FlushOutcome::kTimedOut:
        return Fail(kErrorTimeout);
      case FlushOutcome::kWoken:
        return Fail(kErrorOperationAborted);
      case FlushOutcome::kFailed:
        break;
    }
    return FailFromErrno();
  }

  bool DisconnectNamedPipe() override {
    Call call(*this);
    if (!call.open()) return false;
    connectionFd_.reset();
    state_ = State::kDisconnected;
    return true;
  }

  void CloseHandle() override {
    std::unique_lock<std::mutex> guard(lock_);
    if (closed_) return;
    closed_ = true;
    // The eventfd stays readable from now on, so a waiting call returns
    // and any call that has just begun returns at its first wait.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wakeFd_.get(), &one, sizeof one);
    idle_.wait(guard, [this] { return callsUnderWay_ == 0; });
    connectionFd_.reset();
    line_.clear();
    listenFd_.reset();
    unlink(path_.c_str());
    unlink(freshPath_.c_str());
    flushWaiter_.reset();
    wakeFd_.reset();
    // Releases the pipe's name; the lock file itself stays, so that a
    // second server never locks a file that is about to be removed.
    lockFd_.reset();
  }

 private:
  enum class State { kListening, kConnected, kDisconnected };

  // One call of the owning thread: it counts as under way until it
  // returns, so that CloseHandle leaves the descriptors alone till then.
  class Call {
   public:
    explicit Call(UnixNamedPipe& pipe) : pipe_(pipe) {
      std::lock_guard<std::mutex> guard(pipe_.lock_);
      open_ = !pipe_.closed_;
      if (open_) ++pipe_.callsUnderWay_;
    }
    ~Call() {
      if (!open_) return;
      std::lock_guard<std::mutex> guard(pipe_.lock_);
      if (--pipe_.callsUnderWay_ == 0) pipe_.idle_.notify_all();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    bool open() const { return open_ || Fail(kErrorInvalidHandle); }

    bool connected() const {
      switch (pipe_.state_) {
        case State::kConnected:
          return true;
        case State::kListening:
          return Fail(kErrorPipeListening);
        case State::kDisconnected:
          break;
      }
      return Fail(kErrorPipeNotConnected);
    }

   private:
    UnixNamedPipe& pipe_;
    bool open_;
  };

  bool Read(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit limit, bool yielding) {
    *bytesRead = 0;
    Call call(*this);
    if (!call.open() || !call.connected()) return false;
    Deadline deadline(limit);
    int ignored = 0;
    for (;;) {
      // Yielding, the client's time is up once others wait, even when it
      // keeps sending: its bytes stay unread.
      if (yielding && deadline.Expired() && TakeArrivals(&ignored)) return Fail(kErrorTimeout);
      ssize_t count = recv(connectionFd_.get(), buffer, size, MSG_DONTWAIT);
      if (count > 0) {
        *bytesRead = static_cast<uint32_t>(count);
        return true;
      }
      if (count == 0) return Fail(kErrorBrokenPipe);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FailFromErrno();
      const bool limited = !yielding || TakeArrivals(&ignored);
      if (limited && deadline.Expired()) return Fail(kErrorTimeout);
      // A yielding read alone also watches for the first client to come.
      pollfd entries[3] = {
          {connectionFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}, {listenFd_.get(), POLLIN, 0}};
      int ready = poll(entries, limited ? 2 : 3, limited ? deadline.RemainingMs() : -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return FailFromErrno();
      }
      if (entries[1].revents != 0) return Fail(kErrorOperationAborted);
    }
  }

  // A client waiting for the instance, with its user.
  struct Waiting {
    UniqueFd fd;
    uid_t user;
  };

  // Takes the clients that the kernel has queued into the line, and lets
  // go of waiting clients that have left without a word. True when a
  // client waits: in the line, or queued where the line has no room or an
  // accept failed (its errno then in `error`).
  bool TakeArrivals(int* error) {
    std::erase_if(line_, [](const Waiting& waiting) { return HasLeft(waiting.fd.get()); });
    bool queued = false;
    for (;;) {
      if (line_.size() >= kLineRoom) {
        queued = true;
        break;
      }
      UniqueFd fd(accept4(listenFd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          *error = errno;
          queued = true;
        }
        break;
      }
      ucred peer{};
      socklen_t length = sizeof peer;
      if (HasLeft(fd.get()) || getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
      auto ofUser = static_cast<size_t>(std::count_if(
          line_.begin(), line_.end(), [&](const Waiting& waiting) { return waiting.user == peer.uid; }));
      // A user's clients beyond its share are let go (closed) at once.
      if (ofUser < kLinePerUser) line_.push_back({std::move(fd), peer.uid});
    }
    return queued || !line_.empty();
  }

  // A waiting client that has closed its end without sending anything.
  static bool HasLeft(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

  // The waiting client to take next: of the user whose client had the
  // instance longest ago (or never), the one that came first.
  size_t NextInLine() const {
    auto turnOf = [this](uid_t user) {
      auto found = lastTurns_.find(user);
      return found == lastTurns_.end() ? uint64_t{0} : found->second;
    };
    size_t next = 0;
    for (size_t i = 1; i < line_.size(); ++i) {
      if (turnOf(line_[i].user) < turnOf(line_[next].user)) next = i;
    }
    return next;
  }

  // Keeps a caller that retries at once from spinning while descriptors
  // or memory are short; CloseHandle cuts the pause short.
  bool PauseAndFail(uint32_t code) {
    pollfd wake{wakeFd_.get(), POLLIN, 0};
    poll(&wake, 1, static_cast<int>(kPauseAfterFailedAccept.count()));
    return Fail(code);
  }

  const std::string path_;
  const std::string freshPath_;
  UniqueFd lockFd_;
  UniqueFd wakeFd_;
  UniqueFd listenFd_;
  UniqueFd connectionFd_;
  std::deque<Waiting> line_;
  // For each user, the number of the turn its client last had.
  std::unordered_map<uid_t, uint64_t> lastTurns_;
  uint64_t turns_ = 0;
  // Holds the wake descriptor and the connected socket.
  std::unique_ptr<PeerReadWaiter> flushWaiter_;
  State state_ = State::kDisconnected;

  std::mutex lock_;
  std::condition_variable idle_;
  int callsUnderWay_ = 0;
  bool closed_ = false;
};

class UnixNamedPipeFactory final : public NamedPipeFactory {
 public:
  std::unique_ptr<NamedPipe> CreateNamedPipe(const std::string& name) override {
    std::optional<PipeNameParts> parts = SplitPipeName(name);
    if (!parts) {
      SetLastError(kErrorInvalidName);
      return nullptr;
    }
    std::string folder = RuntimeFolder() + "/" + parts->space;
    std::string lockFolder = folder + "/.locks";
    for (const auto& [where, mode] : {std::pair{folder, kFolderMode}, std::pair{lockFolder, kLockFolderMode}}) {
      if (uint32_t code = PrepareFolder(where, mode); code != kErrorSuccess) {
        SetLastError(code);
        return nullptr;
      }
    }
    std::string path = folder + "/" + parts->name;
    std::string lockPath = lockFolder + "/" + parts->name + ".lock";
    std::string freshPath = folder + "/." + parts->name + ".new";
    sockaddr_un address;
    if (!FillAddress(freshPath, &address) || !FillAddress(path, &address)) {
      SetLastError(kErrorInvalidName);
      return nullptr;
    }

    UniqueFd lockFd(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode));
    if (!lockFd) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    if (flock(lockFd.get(), LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      lockFd.reset();
      SetLastError(error == EWOULDBLOCK ? kErrorPipeBusy : Win32ErrorFromErrno(error));
      return nullptr;
    }
    UniqueFd wakeFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wakeFd) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    auto pipe = std::make_unique<UnixNamedPipe>(path, freshPath, std::move(lockFd), std::move(wakeFd));
    if (!pipe->valid()) {
      SetLastErrorFromErrno(errno);
      return nullptr;
    }
    if (!pipe->Listen()) {
      uint32_t code = GetLastError();
      pipe.reset();
      SetLastError(code);
      return nullptr;
    }
    return pipe;
  }
};

}  // namespace

NamedPipeFactory& NamedPipeFactory::Default() {
  static UnixNamedPipeFactory factory;
  return factory;
}

}  // namespace zeltrano
