#include "platform/windows/posix/posix_window_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/posix/unique_fd.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"
#include "platform/windows/window_frame.h"
#include "platform/windows/window_names.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// Sends may nest (a window procedure sends, and while it waits another
// send arrives for one of the thread's windows); beyond this depth further
// sends wait until an inner one has finished, so that nobody can exhaust
// the thread's stack from outside.
constexpr int kMaxNesting = 16;

// Connections accepted but not yet served, per thread, whoever made them.
constexpr size_t kMaxPendingConnections = 256;

// Handled in one DispatchMessages call before it returns to the event loop,
// so that a flood of messages cannot starve the loop's other work.
constexpr int kMaxDispatchRounds = 64;

// An endpoint whose accept fails for want of resources (descriptors,
// memory) stays readable: it rests this long before it is watched again,
// so that the thread does not spin on it.
constexpr std::chrono::milliseconds kAcceptPause{100};

// Whether a failed accept4 leaves the connection waiting for resources
// rather than gone or not there yet.
bool AcceptLacksResources(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

std::string WindowsFolder() { return RuntimeFolder() + "/windows"; }

// The windows folder, made world-writable with the sticky bit (like /tmp)
// when `create` is set, so that every user's programs can put their
// windows there and nobody can remove another's.
UniqueFd OpenWindowsFolder(bool create) {
  std::string folder = WindowsFolder();
  if (create) {
    MakeFolders(RuntimeFolder(), 0755);
    if (mkdir(folder.c_str(), 01777) == 0) {
      // Through a descriptor of the folder itself: whatever took its name
      // meanwhile keeps its rights.
      UniqueFd made(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (made) fchmod(made.get(), 01777);
    }
  }
  return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A socket address for `name` inside the folder `dir`. Going through the
// descriptor keeps the address short whatever the folder's path.
bool EndpointAddress(int dir, const std::string& name, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

// A connection to the endpoint `name`; errno tells why there is none.
// Refuses anything but a socket at that name, links included. `owner`
// (when given) receives the socket's owner, which is also the listener's.
UniqueFd ConnectEndpoint(int dir, const std::string& name, uid_t* owner = nullptr) {
  struct stat info {};
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return UniqueFd();
  if (!S_ISSOCK(info.st_mode)) {
    errno = ENOENT;
    return UniqueFd();
  }
  if (owner != nullptr) *owner = info.st_uid;
  sockaddr_un address;
  if (!EndpointAddress(dir, name, address)) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  // The name may have been swapped for a link since it was examined; the
  // listener must be the owner of the socket that was examined.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != info.st_uid) {
    errno = ENOENT;
    return UniqueFd();
  }
  return fd;
}

// Whether a window listens at `name`: a connection is taken, or the
// window is alive but has too many waiting.
bool EndpointAnswers(int dir, const std::string& name, uid_t* owner = nullptr) {
  UniqueFd fd = ConnectEndpoint(dir, name, owner);
  return fd.get() >= 0 || errno == EAGAIN;
}

// The names in the folder `dir`. The listing has a descriptor of its own,
// which shares its position with `dir`, so it starts from the beginning.
std::vector<std::string> ListFolder(int dir) {
  std::vector<std::string> names;
  UniqueFd listing(fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listing) return names;
  DIR* stream = fdopendir(listing.get());
  if (stream == nullptr) return names;
  listing.release();  // the stream's from here on
  rewinddir(stream);
  while (dirent* entry = readdir(stream)) names.emplace_back(entry->d_name);
  closedir(stream);
  return names;
}

// True when no process has the id of the process that made `window`.
bool ProcessGone(WindowHandle window) {
  const uint64_t process = window >> kWindowSerialBits;
  if (process == 0 || process > 0x7FFFFFFF) return true;
  return kill(static_cast<pid_t>(process), 0) != 0 && errno == ESRCH;
}

// The accounts whose windows FindWindow sees: the caller's own, the
// administrators' (root, and the owner of the state folder) and the
// services' (the owner of the runtime folder).
std::set<uid_t> TrustedOwners() {
  std::set<uid_t> owners{geteuid(), 0};
  struct stat info {};
  if (stat(StateFolder().c_str(), &info) == 0) owners.insert(info.st_uid);
  if (stat(RuntimeFolder().c_str(), &info) == 0) owners.insert(info.st_uid);
  return owners;
}

uint32_t Win32ErrorForConnect(int error) {
  if (error == EAGAIN) return kErrorBusy;
  if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) {
    return Win32ErrorFromErrno(error);
  }
  return WindowSystem::kErrorInvalidWindowHandle;
}

bool SetTimerPeriod(int fd, std::chrono::milliseconds period, bool repeat = true) {
  itimerspec spec{};
  auto ms = period.count();
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  if (repeat) spec.it_interval = spec.it_value;
  return timerfd_settime(fd, 0, &spec, nullptr) == 0;
}

int RemainingMs(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (remaining <= 0) return 0;
  return remaining > 1000000 ? 1000000 : static_cast<int>(remaining);
}

bool AddToSet(int set, int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) == 0;
}

// True when the sender on `fd` has closed its end, so that it no longer
// waits for what it asked.
bool SenderGone(int fd) {
  pollfd entry{fd, POLLRDHUP, 0};
  return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

enum class SourceKind { kListen, kConnection, kTimer, kDeferred, kIdleSweep, kAcceptPause, kTimerRetry };

struct Source {
  SourceKind kind;
  WindowHandle window = 0;
  uintptr_t timerId = 0;
  // A waiting connection: who made it and by when its request must be in.
  uint32_t uid = 0;
  int32_t pid = 0;
  Clock::time_point deadline{};
  uint64_t accepted = 0;  // order of acceptance among waiting connections
};

struct PostedMessage {
  WindowHandle window;
  uint32_t message;
  WParam wParam;
  LParam lParam;
  std::optional<uint32_t> otherUser;  // the poster's user when it is another
};

// A request that waits until the request of the same user before it has
// ended.
struct DeferredRequest {
  int fd;
  uint32_t uid;
  int32_t pid;
  WindowRequest request;
};

struct PosixWindowSystem::ThreadQueue {
  std::thread::id owner = std::this_thread::get_id();
  int queueFd = -1;     // epoll: the wake event, the timers, and sentFd
  int sentFd = -1;      // epoll: the endpoints, their connections, deferredFd and sweepFd
  int wakeFd = -1;      // eventfd, readable exactly while a posted message waits
  int deferredFd = -1;  // eventfd, written when a deferred request may run
  int sweepFd = -1;     // timerfd: the next idle connection's deadline
  int pauseFd = -1;     // timerfd: the end of the endpoints' pause after a failed accept
  int retryFd = -1;     // eventfd: a timer of the thread's windows waits for its arming

  std::mutex lock;  // guards sources, posted, postedByOthers and postedCount
  std::unordered_map<int, Source> sources;
  std::deque<PostedMessage> posted;          // from this process, its user and root
  std::deque<PostedMessage> postedByOthers;  // from other users
  std::unordered_map<uint32_t, size_t> postedCount;

  // Owner thread only.
  size_t pendingConnections = 0;
  uint64_t connectionsAccepted = 0;
  std::unordered_map<uint32_t, size_t> waitingByUser;
  std::unordered_map<uint32_t, int> activeUsers;  // other users whose message is being handled
  std::deque<DeferredRequest> deferred;
  bool sweepArmed = false;
  std::vector<int> pausedEndpoints;  // listening descriptors not watched until pauseFd expires
  int nesting = 0;
  bool servingOtherUser = false;  // the innermost message being handled came from another user
  uint64_t otherUserMessages = 0;  // messages of other users handled so far
  SendWait sendWait;

  ~ThreadQueue() {
    for (auto& [fd, source] : sources) {
      if (source.kind == SourceKind::kConnection) close(fd);
    }
    for (DeferredRequest& request : deferred) close(request.fd);
    for (int fd : {queueFd, sentFd, wakeFd, deferredFd, sweepFd, pauseFd, retryFd}) {
      if (fd >= 0) close(fd);
    }
  }

  bool Watch(int fd, const Source& source) {
    std::lock_guard<std::mutex> guard(lock);
    int set = source.kind == SourceKind::kTimer || source.kind == SourceKind::kTimerRetry ? queueFd : sentFd;
    if (!AddToSet(set, fd)) return false;
    sources[fd] = source;
    return true;
  }

  void Unwatch(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = sources.find(fd);
    if (found == sources.end()) return;
    int set = found->second.kind == SourceKind::kTimer || found->second.kind == SourceKind::kTimerRetry
                  ? queueFd
                  : sentFd;
    epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
    sources.erase(found);
  }

  std::optional<Source> SourceOf(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = sources.find(fd);
    if (found == sources.end()) return std::nullopt;
    return found->second;
  }

  // False when the poster already has as many messages waiting as it may.
  bool Post(const PostedMessage& message) {
    std::lock_guard<std::mutex> guard(lock);
    const bool wasEmpty = posted.empty() && postedByOthers.empty();
    if (message.otherUser) {
      size_t& count = postedCount[*message.otherUser];
      if (count >= kMaxPostedPerUser) return false;
      ++count;
      postedByOthers.push_back(message);
    } else {
      posted.push_back(message);
    }
    if (wasEmpty) {
      uint64_t one = 1;
      ssize_t written = write(wakeFd, &one, sizeof one);
      (void)written;  // a full counter still wakes the thread
    }
    return true;
  }

  // The next posted message, the process's own and trusted ones first;
  // none when the queue is empty, which also clears the wake event.
  std::optional<PostedMessage> NextPosted() {
    std::lock_guard<std::mutex> guard(lock);
    std::deque<PostedMessage>& from = !posted.empty() ? posted : postedByOthers;
    if (from.empty()) {
      uint64_t count;
      ssize_t got = read(wakeFd, &count, sizeof count);
      (void)got;
      return std::nullopt;
    }
    PostedMessage message = from.front();
    from.pop_front();
    if (message.otherUser) {
      auto count = postedCount.find(*message.otherUser);
      if (count != postedCount.end() && --count->second == 0) postedCount.erase(count);
    }
    return message;
  }

  bool PostedWaits() {
    std::lock_guard<std::mutex> guard(lock);
    return !posted.empty() || !postedByOthers.empty();
  }

  // Whether anything but the reply of the current send waits for the thread.
  bool OthersWait() { return !deferred.empty() || PostedWaits(); }

  void Signal(int fd) {
    uint64_t one = 1;
    ssize_t written = write(fd, &one, sizeof one);
    (void)written;
  }

  void LeaveWaiting(uint32_t uid) {
    --pendingConnections;
    auto count = waitingByUser.find(uid);
    if (count != waitingByUser.end() && --count->second == 0) waitingByUser.erase(count);
  }

  // Counts a connection of `uid` that is to wait; false when it may not.
  bool EnterWaiting(uint32_t uid) {
    if (pendingConnections >= kMaxPendingConnections) return false;
    size_t& count = waitingByUser[uid];
    if (count >= kMaxWaitingPerUser) return false;
    ++count;
    ++pendingConnections;
    return true;
  }
};

struct PosixWindowSystem::Window {
  WindowHandle handle = 0;
  WindowProcedure* procedure = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  UniqueFd listenFd;
  std::string endpointName;
  std::string markerName;

  struct Timer {
    int fd = -1;
    bool running = false;
    bool pending = false;  // its arming was refused: the loop tries again
    std::chrono::milliseconds period{};
    Clock::time_point due{};  // a pending timer's next expiry
  };
  // Guarded by PosixWindowSystem::lock_.
  std::set<uint32_t> allowedFromOthers;
  std::unordered_map<uintptr_t, Timer> timers;
};

namespace {

thread_local std::shared_ptr<PosixWindowSystem::ThreadQueue> currentQueue;

// The calling thread's queue, made on first use; null when the kernel
// refuses the descriptors.
PosixWindowSystem::ThreadQueue* CurrentQueue() {
  if (currentQueue) return currentQueue.get();
  auto queue = std::make_shared<PosixWindowSystem::ThreadQueue>();
  queue->queueFd = epoll_create1(EPOLL_CLOEXEC);
  queue->sentFd = epoll_create1(EPOLL_CLOEXEC);
  queue->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  queue->deferredFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  queue->sweepFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  queue->pauseFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  queue->retryFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (queue->queueFd < 0 || queue->sentFd < 0 || queue->wakeFd < 0 || queue->deferredFd < 0 ||
      queue->sweepFd < 0 || queue->pauseFd < 0 || queue->retryFd < 0) {
    return nullptr;
  }
  for (int fd : {queue->sentFd, queue->wakeFd}) {
    if (!AddToSet(queue->queueFd, fd)) return nullptr;
  }
  if (!queue->Watch(queue->deferredFd, Source{SourceKind::kDeferred}) ||
      !queue->Watch(queue->sweepFd, Source{SourceKind::kIdleSweep}) ||
      !queue->Watch(queue->pauseFd, Source{SourceKind::kAcceptPause}) ||
      !queue->Watch(queue->retryFd, Source{SourceKind::kTimerRetry})) {
    return nullptr;
  }
  currentQueue = std::move(queue);
  return currentQueue.get();
}

// The endpoints of windows that are still alive when the process ends go
// with it, so that their names do not linger.
struct EndpointCleanup {
  std::mutex lock;
  std::unordered_map<WindowHandle, std::pair<std::string, std::string>> live;  // endpoint, marker
  ~EndpointCleanup() {
    UniqueFd dir = OpenWindowsFolder(false);
    if (dir.get() < 0) return;
    for (auto& [window, names] : live) {
      unlinkat(dir.get(), names.second.c_str(), 0);
      unlinkat(dir.get(), names.first.c_str(), 0);
    }
  }
};

EndpointCleanup& Cleanup() {
  static EndpointCleanup cleanup;
  return cleanup;
}

}  // namespace

PosixWindowSystem& PosixWindowSystem::Instance() {
  // Never destroyed: windows may be used from static destructors and from
  // threads that outlive main.
  static PosixWindowSystem* instance = new PosixWindowSystem();
  Cleanup();
  return *instance;
}

WindowSystem& WindowSystem::Default() { return PosixWindowSystem::Instance(); }

std::string WindowsPlace() { return "in " + WindowsFolder(); }

WindowSystem& WindowSystem::WithoutEventLoop() { return PosixWindowSystem::Instance(); }

void PosixWindowSystem::SetThreadSendWait(SendWait wait) {
  if (ThreadQueue* queue = CurrentQueue()) queue->sendWait = std::move(wait);
}

// A process that ended without destroying its windows (killed, for
// example) leaves their entries behind. The first use of a windows folder
// removes those whose process is gone, and those of this process, which
// has no window there yet. Entries of other users stay where the folder's
// sticky bit forbids their removal; finding skips them.
void PosixWindowSystem::SweepStaleEndpoints(int dir) {
  std::lock_guard<std::mutex> sweeping(sweepLock_);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!swept_.insert(WindowsFolder()).second) return;
  }
  std::vector<std::string> stale;
  const auto self = static_cast<uint64_t>(getpid());
  for (const std::string& entry : ListFolder(dir)) {
    std::string_view name = entry;
    std::optional<WindowHandle> window = ParseWindowEndpointName(name);
    if (!window) {
      size_t dot = name.find('.');
      if (dot != std::string_view::npos) window = ParseWindowEndpointName(name.substr(dot + 1));
    }
    if (!window) continue;
    if ((*window >> kWindowSerialBits) == self ? !FindLocal(*window) : ProcessGone(*window)) {
      stale.emplace_back(name);
    }
  }
  for (const std::string& name : stale) unlinkat(dir, name.c_str(), 0);
}

std::shared_ptr<PosixWindowSystem::Window> PosixWindowSystem::FindLocal(WindowHandle window) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second;
}

bool PosixWindowSystem::IsOtherUser(uint32_t uid) const { return uid != geteuid() && uid != 0; }

WindowHandle PosixWindowSystem::CreateWindow(const std::string& className, WindowProcedure& procedure) {
  std::optional<std::string> prefix = ClassMarkerPrefix(className);
  if (!prefix) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  UniqueFd dir = OpenWindowsFolder(true);
  if (dir.get() < 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  SweepStaleEndpoints(dir.get());
  auto window = std::make_shared<Window>();
  window->procedure = &procedure;
  window->queue = currentQueue;
  window->listenFd = UniqueFd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (window->listenFd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }

  const auto processId = static_cast<uint32_t>(getpid());
  bool bound = false;
  for (uint32_t attempt = 0; attempt < kWindowSerialCount && !bound; ++attempt) {
    WindowHandle handle;
    {
      std::lock_guard<std::mutex> guard(lock_);
      handle = MakeWindowHandle(processId, nextSerial_++ % kWindowSerialCount);
      if (windows_.count(handle) != 0) continue;
    }
    std::string name = WindowEndpointName(handle);
    struct stat info {};
    if (fstatat(dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      // Left behind by an ended process that had our id, unless a process
      // with the same id in another namespace shares the folder.
      if (EndpointAnswers(dir.get(), name) || unlinkat(dir.get(), name.c_str(), 0) != 0) continue;
    }
    sockaddr_un address;
    if (!EndpointAddress(dir.get(), name, address)) {
      SetLastError(kErrorInvalidParameter);
      return 0;
    }
    if (bind(window->listenFd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EADDRINUSE) continue;
      SetLastErrorFromErrno(errno);
      return 0;
    }
    window->handle = handle;
    window->endpointName = name;
    bound = true;
  }
  if (!bound) {
    SetLastError(kErrorTooManyOpenFiles);
    return 0;
  }
  auto removeEndpoint = [&] { unlinkat(dir.get(), window->endpointName.c_str(), 0); };
  // Every process may connect, as every program on a desktop may send to
  // its windows; the filter of each window decides what others may send.
  if (fchmodat(dir.get(), window->endpointName.c_str(), 0666, 0) != 0 ||
      listen(window->listenFd.get(), SOMAXCONN) != 0) {
    SetLastErrorFromErrno(errno);
    removeEndpoint();
    return 0;
  }
  window->markerName = ClassMarkerName(*prefix, window->handle);
  unlinkat(dir.get(), window->markerName.c_str(), 0);
  if (symlinkat(window->endpointName.c_str(), dir.get(), window->markerName.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    removeEndpoint();
    return 0;
  }
  if (!queue->Watch(window->listenFd.get(), Source{SourceKind::kListen, window->handle})) {
    SetLastErrorFromErrno(errno);
    unlinkat(dir.get(), window->markerName.c_str(), 0);
    removeEndpoint();
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(Cleanup().lock);
    Cleanup().live[window->handle] = {window->endpointName, window->markerName};
  }
  std::lock_guard<std::mutex> guard(lock_);
  windows_[window->handle] = window;
  return window->handle;
}

bool PosixWindowSystem::DestroyWindow(WindowHandle handle) {
  std::shared_ptr<Window> window;
  std::vector<int> timerFds;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(handle);
    if (found == windows_.end()) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    if (found->second->queue->owner != std::this_thread::get_id()) {
      SetLastError(kErrorWrongThread);
      return false;
    }
    window = found->second;
    windows_.erase(found);
    for (auto& [id, timer] : window->timers) {
      timerFds.push_back(timer.fd);
      if (timer.pending) --pendingTimers_;
    }
    window->timers.clear();
  }
  {
    std::lock_guard<std::mutex> guard(Cleanup().lock);
    Cleanup().live.erase(handle);
  }
  UniqueFd dir = OpenWindowsFolder(false);
  if (dir.get() >= 0) {
    unlinkat(dir.get(), window->markerName.c_str(), 0);
    unlinkat(dir.get(), window->endpointName.c_str(), 0);
  }
  window->queue->Unwatch(window->listenFd.get());
  for (int fd : timerFds) {
    window->queue->Unwatch(fd);
    close(fd);
  }
  // Closing the endpoint fails the sends that wait in its backlog.
  window->listenFd = UniqueFd();
  return true;
}

bool PosixWindowSystem::AllowMessageFromOtherUsers(WindowHandle handle, uint32_t message) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(handle);
  if (found == windows_.end()) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  found->second->allowedFromOthers.insert(message);
  return true;
}

// A window counts only when its marker and its socket belong to the same
// trusted account, as the kernel reports them: a marker planted by another
// user, or one that names the window of another account or class, leads
// nowhere.
WindowHandle PosixWindowSystem::FindWindow(const std::string& className) {
  std::optional<std::string> prefix = ClassMarkerPrefix(className);
  if (!prefix) return 0;
  UniqueFd dir = OpenWindowsFolder(false);
  if (dir.get() < 0) return 0;
  SweepStaleEndpoints(dir.get());
  std::vector<std::pair<std::string, WindowHandle>> candidates;
  for (const std::string& entry : ListFolder(dir.get())) {
    if (auto window = ParseClassMarkerName(entry, *prefix)) candidates.emplace_back(entry, *window);
  }
  const std::set<uid_t> trusted = TrustedOwners();
  for (const auto& [marker, window] : candidates) {
    struct stat info {};
    if (fstatat(dir.get(), marker.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode)) continue;
    if (trusted.count(info.st_uid) == 0 || ProcessGone(window)) continue;
    uid_t owner = 0;
    if (FindLocal(window) || (EndpointAnswers(dir.get(), WindowEndpointName(window), &owner) && owner == info.st_uid)) {
      return window;
    }
  }
  return 0;
}

bool PosixWindowSystem::IsWindow(WindowHandle window) {
  if (window == 0) return false;
  if (FindLocal(window)) return true;
  UniqueFd dir = OpenWindowsFolder(false);
  return dir.get() >= 0 && EndpointAnswers(dir.get(), WindowEndpointName(window));
}

bool PosixWindowSystem::SendMessageTimeout(WindowHandle handle, const WindowMessage& message,
                                           std::chrono::milliseconds timeout, LResult* result) {
  if (message.message == kWmCopyData &&
      (message.copyData == nullptr || message.copyData->cbData > kMaxCopyDataBytes ||
       (message.copyData->cbData > 0 && message.copyData->lpData == nullptr))) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (std::shared_ptr<Window> window = FindLocal(handle)) {
    if (window->queue->owner == std::this_thread::get_id()) {
      WindowMessage delivered = message;
      if (message.message == kWmCopyData) delivered.lParam = 0;
      LResult value = window->procedure->WindowProc(handle, delivered);
      if (result != nullptr) *result = value;
      return true;
    }
  }
  return SendToEndpoint(handle, message, false, timeout, result);
}

bool PosixWindowSystem::PostMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam) {
  if (message == kWmCopyData) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (std::shared_ptr<Window> window = FindLocal(handle)) {
    window->queue->Post(PostedMessage{handle, message, wParam, lParam, std::nullopt});
    return true;
  }
  WindowMessage posted{message, wParam, lParam, nullptr};
  return SendToEndpoint(handle, posted, true, kInfinite, nullptr);
}

bool PosixWindowSystem::SendToEndpoint(WindowHandle handle, const WindowMessage& message, bool posted,
                                       std::chrono::milliseconds timeout, LResult* result) {
  if (handle == 0) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  UniqueFd connection;
  {
    UniqueFd dir = OpenWindowsFolder(false);
    if (dir.get() < 0) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    connection = ConnectEndpoint(dir.get(), WindowEndpointName(handle));
    if (connection.get() < 0) {
      SetLastError(Win32ErrorForConnect(errno));
      return false;
    }
  }

  WindowRequest request;
  request.posted = posted;
  request.target = handle;
  request.message = message.message;
  request.wParam = message.wParam;
  request.lParam = message.lParam;
  const void* data = nullptr;
  size_t dataSize = 0;
  if (message.message == kWmCopyData) {
    request.lParam = 0;
    request.dataKind = message.copyData->dwData;
    data = message.copyData->lpData;
    dataSize = message.copyData->cbData;
    request.data.resize(dataSize);  // only its size goes into the header
  }
  auto header = EncodeWindowRequestHeader(request);
  iovec parts[2] = {{header.data(), header.size()}, {const_cast<void*>(data), dataSize}};
  msghdr packet{};
  packet.msg_iov = parts;
  packet.msg_iovlen = dataSize > 0 ? 2 : 1;
  if (sendmsg(connection.get(), &packet, MSG_NOSIGNAL) != static_cast<ssize_t>(header.size() + dataSize)) {
    SetLastError(errno == EAGAIN ? kErrorBusy : kErrorBrokenPipe);
    return false;
  }
  if (posted) return true;

  // Wait for the reply, serving sends to this thread's own windows. While
  // the thread handles another user's message, anything else that comes
  // to wait for it cuts the wait short.
  ThreadQueue* queue = currentQueue.get();
  const Clock::time_point start = Clock::now();
  Clock::time_point deadline = timeout == kInfinite ? Clock::time_point::max() : start + timeout;
  const bool serveSent = queue != nullptr && queue->nesting < kMaxNesting;
  bool shared = queue != nullptr && queue->servingOtherUser;
  UniqueFd waitSet(epoll_create1(EPOLL_CLOEXEC));
  if (waitSet.get() < 0 || !AddToSet(waitSet.get(), connection.get()) ||
      (serveSent && !AddToSet(waitSet.get(), queue->sentFd)) ||
      (shared && !AddToSet(waitSet.get(), queue->wakeFd))) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  for (;;) {
    if (shared && queue->OthersWait()) {
      shared = false;
      deadline = std::min(deadline, start + kSharedSendLimit);
      epoll_ctl(waitSet.get(), EPOLL_CTL_DEL, queue->wakeFd, nullptr);
    }
    const int wait = RemainingMs(deadline);
    if (wait == 0) {
      SetLastError(kErrorTimeout);
      return false;
    }
    if (queue != nullptr && queue->sendWait) {
      queue->sendWait(waitSet.get(), wait);
    } else {
      pollfd entry{waitSet.get(), POLLIN, 0};
      if (poll(&entry, 1, wait) < 0 && errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return false;
      }
    }
    pollfd fds[2] = {{connection.get(), POLLIN, 0}, {serveSent ? queue->sentFd : -1, POLLIN, 0}};
    if (poll(fds, 2, 0) < 0) continue;
    if (fds[0].revents != 0) {
      std::array<uint8_t, kWindowReplySize + 1> buffer;
      ssize_t got = recv(connection.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      std::optional<WindowReply> reply;
      if (got > 0) reply = DecodeWindowReply({buffer.data(), static_cast<size_t>(got)});
      if (!reply) {
        SetLastError(kErrorBrokenPipe);
        return false;
      }
      if (reply->error != 0) {
        SetLastError(reply->error);
        return false;
      }
      if (result != nullptr) *result = reply->result;
      return true;
    }
    if (fds[1].revents != 0) DispatchSent(*queue);
  }
}

bool PosixWindowSystem::SetTimer(WindowHandle handle, uintptr_t id, std::chrono::milliseconds period) {
  if (period < std::chrono::milliseconds(1)) period = std::chrono::milliseconds(1);
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(handle);
  if (found == windows_.end()) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  Window& window = *found->second;
  Window::Timer& timer = window.timers[id];
  if (timer.fd < 0) {
    UniqueFd fd(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!fd || !window.queue->Watch(fd.get(), Source{SourceKind::kTimer, handle, id})) {
      SetLastErrorFromErrno(errno);
      window.timers.erase(id);
      return false;
    }
    timer.fd = fd.release();  // closed by KillTimer or DestroyWindow
  }
  timer.running = true;
  timer.period = period;
  if (ArmTimer(timer.fd, period, period)) {
    if (timer.pending) --pendingTimers_;
    timer.pending = false;
    return true;
  }
  const int error = errno;
  if (!timer.pending) ++pendingTimers_;
  timer.pending = true;
  timer.due = Clock::now() + period;
  // The thread may sleep without a bound: wake it, so that it bounds its
  // sleep by this timer and tries the arming again.
  window.queue->Signal(window.queue->retryFd);
  SetLastErrorFromErrno(error);
  return false;
}

bool PosixWindowSystem::ArmTimer(int fd, std::chrono::nanoseconds first, std::chrono::milliseconds period) {
  itimerspec spec{};
  first = std::max(first, std::chrono::nanoseconds(1));  // a zero time would disarm
  spec.it_value.tv_sec = static_cast<time_t>(first.count() / 1000000000);
  spec.it_value.tv_nsec = static_cast<long>(first.count() % 1000000000);
  spec.it_interval.tv_sec = static_cast<time_t>(period.count() / 1000);
  spec.it_interval.tv_nsec = static_cast<long>((period.count() % 1000) * 1000000);
  return setTime_.load()(fd, 0, &spec, nullptr) == 0;
}

int PosixWindowSystem::WaitBoundMs() {
  ThreadQueue* queue = currentQueue.get();
  if (queue == nullptr || pendingTimers_ == 0) return -1;
  Clock::time_point earliest = Clock::time_point::max();
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [handle, window] : windows_) {
      if (window->queue.get() != queue) continue;
      for (const auto& [id, timer] : window->timers) {
        if (timer.pending) earliest = std::min(earliest, timer.due);
      }
    }
  }
  return RemainingMs(earliest);
}

// Each timer of the thread's windows whose arming was refused is armed for
// the rest of its period; one that still cannot be armed expires here once
// it is due.
int PosixWindowSystem::RetryPendingTimers(ThreadQueue& queue) {
  if (pendingTimers_ == 0) return 0;
  std::vector<std::pair<std::shared_ptr<Window>, uintptr_t>> due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Clock::time_point now = Clock::now();
    for (const auto& [handle, window] : windows_) {
      if (window->queue.get() != &queue) continue;
      for (auto& [id, timer] : window->timers) {
        if (!timer.pending) continue;
        if (timer.due <= now) {
          timer.due = now + timer.period;  // expiries that piled up arrive as one
          due.emplace_back(window, id);
        }
        if (ArmTimer(timer.fd, timer.due - now, timer.period)) {
          timer.pending = false;
          --pendingTimers_;
        }
      }
    }
  }
  int handled = 0;
  for (const auto& [window, id] : due) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto timer = window->timers.find(id);
      if (timer == window->timers.end() || !timer->second.running) continue;
    }
    window->procedure->WindowProc(window->handle, WindowMessage{kWmTimer, id, 0, nullptr});
    ++handled;
  }
  return handled;
}

bool PosixWindowSystem::KillTimer(WindowHandle handle, uintptr_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(handle);
  if (found == windows_.end()) {
    SetLastError(kErrorInvalidWindowHandle);
    return false;
  }
  auto timer = found->second->timers.find(id);
  if (timer == found->second->timers.end() || !timer->second.running) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  itimerspec disarm{};
  setTime_.load()(timer->second.fd, 0, &disarm, nullptr);
  timer->second.running = false;
  if (timer->second.pending) --pendingTimers_;
  timer->second.pending = false;
  return true;
}

bool PosixWindowSystem::PumpMessages(std::chrono::milliseconds timeout) {
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return false;
  const Clock::time_point deadline = timeout == kInfinite ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    int handled = DispatchMessages();
    if (handled > 0) return true;
    int wait = RemainingMs(deadline);
    if (wait == 0) return false;
    const int timersBound = WaitBoundMs();
    if (timersBound >= 0 && (wait < 0 || timersBound < wait)) wait = timersBound;
    pollfd fd{queue->queueFd, POLLIN, 0};
    if (poll(&fd, 1, wait) < 0 && errno != EINTR) return false;
  }
}

int PosixWindowSystem::ThreadQueueDescriptor() {
  ThreadQueue* queue = CurrentQueue();
  return queue == nullptr ? -1 : queue->queueFd;
}

// After a message of another user, the loops below return to their
// caller, and so to the event loop, so that its other work, the window
// timers and posted messages take their turn between such messages.
int PosixWindowSystem::DispatchMessages() {
  ThreadQueue* queue = currentQueue.get();
  if (queue == nullptr) return 0;
  const uint64_t othersBefore = queue->otherUserMessages;
  int handled = RetryPendingTimers(*queue);
  for (int round = 0; round < kMaxDispatchRounds && queue->otherUserMessages == othersBefore; ++round) {
    epoll_event event{};
    if (epoll_wait(queue->queueFd, &event, 1, 0) <= 0) break;
    int fd = event.data.fd;
    if (fd == queue->sentFd) {
      handled += DispatchSent(*queue);
    } else if (fd == queue->wakeFd) {
      handled += DispatchPosted(*queue);
    } else {
      handled += DispatchSource(*queue, fd);
    }
  }
  return handled;
}

int PosixWindowSystem::DispatchSent(ThreadQueue& queue) {
  const uint64_t othersBefore = queue.otherUserMessages;
  int handled = 0;
  for (int round = 0; round < kMaxDispatchRounds && queue.otherUserMessages == othersBefore; ++round) {
    epoll_event event{};
    if (epoll_wait(queue.sentFd, &event, 1, 0) <= 0) break;
    handled += DispatchSource(queue, event.data.fd);
  }
  return handled;
}

int PosixWindowSystem::DispatchSource(ThreadQueue& queue, int fd) {
  std::optional<Source> source = queue.SourceOf(fd);
  if (!source) return 0;
  switch (source->kind) {
    case SourceKind::kListen:
      return AcceptConnection(queue, fd, source->window);
    case SourceKind::kConnection:
      return ServeWaitingConnection(queue, fd);
    case SourceKind::kTimer:
      return DispatchTimer(queue, fd, source->window, source->timerId);
    case SourceKind::kDeferred:
      return DispatchDeferred(queue);
    case SourceKind::kIdleSweep:
      return CloseIdleConnections(queue);
    case SourceKind::kAcceptPause:
      return ResumeAccepting(queue);
    case SourceKind::kTimerRetry: {
      uint64_t count;
      ssize_t got = read(fd, &count, sizeof count);
      (void)got;
      return RetryPendingTimers(queue);
    }
  }
  return 0;
}

// One connection per call; the endpoint stays readable while more wait.
int PosixWindowSystem::AcceptConnection(ThreadQueue& queue, int listenFd, WindowHandle window) {
  UniqueFd connection(accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (connection.get() < 0) {
    if (AcceptLacksResources(errno)) PauseAccepting(queue, listenFd);
    return 0;
  }
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return 0;
  // A process's messages are taken in the order it sent them: its earlier
  // connections, accepted before their request was in, go first.
  int handled = ServeEarlierConnectionsOf(queue, credentials.pid);
  // The sender has usually written its request already.
  return handled + ServeConnection(queue, connection.release(), window, Peer{credentials.uid, credentials.pid});
}

// The connection stays in the endpoint's backlog; its sender waits within
// its own bound while the endpoint rests.
void PosixWindowSystem::PauseAccepting(ThreadQueue& queue, int listenFd) {
  epoll_event event{};
  event.data.fd = listenFd;
  if (!SetTimerPeriod(queue.pauseFd, kAcceptPause, false)) {
    // Without the pause's timer the thread rests here instead.
    std::this_thread::sleep_for(kAcceptPause);
    return;
  }
  if (epoll_ctl(queue.sentFd, EPOLL_CTL_MOD, listenFd, &event) == 0) queue.pausedEndpoints.push_back(listenFd);
}

int PosixWindowSystem::ResumeAccepting(ThreadQueue& queue) {
  uint64_t expirations;
  ssize_t got = read(queue.pauseFd, &expirations, sizeof expirations);
  (void)got;
  std::vector<int> paused;
  paused.swap(queue.pausedEndpoints);
  for (int fd : paused) {
    // A window destroyed meanwhile took its endpoint out of the queue.
    std::optional<Source> source = queue.SourceOf(fd);
    if (!source || source->kind != SourceKind::kListen) continue;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(queue.sentFd, EPOLL_CTL_MOD, fd, &event);
  }
  return 0;
}

int PosixWindowSystem::ServeEarlierConnectionsOf(ThreadQueue& queue, int32_t pid) {
  std::vector<std::pair<uint64_t, int>> earlier;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    for (const auto& [fd, source] : queue.sources) {
      if (source.kind == SourceKind::kConnection && source.pid == pid) earlier.emplace_back(source.accepted, fd);
    }
  }
  std::sort(earlier.begin(), earlier.end());
  int handled = 0;
  for (const auto& [accepted, fd] : earlier) {
    // A procedure run for one of them may have served or closed the others.
    std::optional<Source> source = queue.SourceOf(fd);
    if (!source || source->kind != SourceKind::kConnection || source->accepted != accepted) continue;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) handled += ServeWaitingConnection(queue, fd);
  }
  return handled;
}

int PosixWindowSystem::ServeWaitingConnection(ThreadQueue& queue, int fd) {
  std::optional<Source> source = queue.SourceOf(fd);
  if (!source) return 0;
  // The connection leaves the queue before its message is handled: the
  // procedure may wait in a nested exchange that dispatches this queue.
  queue.Unwatch(fd);
  queue.LeaveWaiting(source->uid);
  return ServeConnection(queue, fd, source->window, Peer{source->uid, source->pid});
}

int PosixWindowSystem::CloseIdleConnections(ThreadQueue& queue) {
  uint64_t expirations;
  ssize_t got = read(queue.sweepFd, &expirations, sizeof expirations);
  (void)got;
  queue.sweepArmed = false;
  const Clock::time_point now = Clock::now();
  std::vector<std::pair<int, uint32_t>> expired;
  Clock::time_point next = Clock::time_point::max();
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    for (const auto& [fd, source] : queue.sources) {
      if (source.kind != SourceKind::kConnection) continue;
      if (source.deadline <= now) {
        expired.emplace_back(fd, source.uid);
      } else {
        next = std::min(next, source.deadline);
      }
    }
  }
  for (const auto& [fd, uid] : expired) {
    queue.Unwatch(fd);
    queue.LeaveWaiting(uid);
    close(fd);
  }
  if (next != Clock::time_point::max()) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    queue.sweepArmed = SetTimerPeriod(queue.sweepFd, std::max(wait, std::chrono::milliseconds(1)), false);
  }
  return 0;
}

int PosixWindowSystem::ServeConnection(ThreadQueue& queue, int fd, WindowHandle endpointWindow, const Peer& peer) {
  UniqueFd connection(fd);
  ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0 && errno == EAGAIN) {
    // Nothing yet: the connection waits for its request, for a while, and
    // no user may keep more than a few waiting.
    if (!queue.EnterWaiting(peer.uid)) return 0;
    Source source{SourceKind::kConnection, endpointWindow};
    source.uid = peer.uid;
    source.pid = peer.pid;
    source.deadline = Clock::now() + kRequestWithin;
    source.accepted = ++queue.connectionsAccepted;
    if (!queue.Watch(fd, source)) {
      queue.LeaveWaiting(peer.uid);
      return 0;
    }
    connection.release();
    if (!queue.sweepArmed) queue.sweepArmed = SetTimerPeriod(queue.sweepFd, kRequestWithin, false);
    return 0;
  }
  if (size <= 0 || static_cast<size_t>(size) > kWindowRequestHeaderSize + kMaxCopyDataBytes) return 0;
  std::vector<uint8_t> packet(static_cast<size_t>(size));
  if (recv(fd, packet.data(), packet.size(), MSG_DONTWAIT) != size) return 0;
  std::optional<WindowRequest> request = DecodeWindowRequest(packet);
  if (!request) return 0;

  WindowReply reply;
  std::shared_ptr<Window> window = FindLocal(request->target);
  if (request->target != endpointWindow || !window || window->queue.get() != &queue) {
    reply.error = kErrorInvalidWindowHandle;
  } else if (request->message == kWmCopyData && peer.pid != getpid() &&
             (request->wParam >> kWindowSerialBits) != static_cast<uint64_t>(peer.pid)) {
    // The data names its sender in wParam; from another process that must
    // be one of the sender's own windows, so that a receiver can tell who
    // sent it.
    reply.error = kErrorAccessDenied;
  } else {
    bool allowed = !IsOtherUser(peer.uid);
    if (!allowed) {
      std::lock_guard<std::mutex> guard(lock_);
      allowed = window->allowedFromOthers.count(request->message) != 0;
    }
    if (!allowed) {
      reply.error = kErrorAccessDenied;
    } else if (request->posted) {
      if (request->message != kWmCopyData) {
        std::optional<uint32_t> other;
        if (IsOtherUser(peer.uid)) other = peer.uid;
        // Beyond its share, another user's message is dropped, as Win32
        // drops a post to a full queue.
        queue.Post(PostedMessage{request->target, request->message, request->wParam, request->lParam, other});
      }
      return 0;
    } else if (IsOtherUser(peer.uid) && queue.activeUsers.count(peer.uid) != 0) {
      // One request of another user at a time: this one waits its turn.
      if (!queue.EnterWaiting(peer.uid)) {
        reply.error = kErrorBusy;
      } else {
        queue.deferred.push_back(DeferredRequest{connection.release(), peer.uid, peer.pid, std::move(*request)});
        return 0;
      }
    } else {
      return RunRequest(queue, connection.release(), peer, *request);
    }
  }
  if (request->posted) return 0;
  auto bytes = EncodeWindowReply(reply);
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return 0;
}

// Runs an accepted request on the window's procedure and replies.
int PosixWindowSystem::RunRequest(ThreadQueue& queue, int fd, const Peer& peer, const WindowRequest& request) {
  UniqueFd connection(fd);
  WindowReply reply;
  std::shared_ptr<Window> window = FindLocal(request.target);
  if (!window || window->queue.get() != &queue) {
    reply.error = kErrorInvalidWindowHandle;  // destroyed while the request waited
  } else {
    CopyData copyData{request.dataKind, request.data.data(), static_cast<uint32_t>(request.data.size())};
    WindowMessage message{request.message, request.wParam, request.lParam, nullptr};
    if (request.message == kWmCopyData) {
      message.lParam = 0;
      message.copyData = &copyData;
    }
    const bool other = IsOtherUser(peer.uid);
    if (other) {
      ++queue.activeUsers[peer.uid];
      ++queue.otherUserMessages;
    }
    const bool outerServing = queue.servingOtherUser;
    queue.servingOtherUser = other;
    ++queue.nesting;
    reply.result = window->procedure->WindowProc(request.target, message);
    --queue.nesting;
    queue.servingOtherUser = outerServing;
    if (other && --queue.activeUsers[peer.uid] == 0) {
      queue.activeUsers.erase(peer.uid);
      for (const DeferredRequest& waiting : queue.deferred) {
        if (waiting.uid == peer.uid) {
          queue.Signal(queue.deferredFd);
          break;
        }
      }
    }
  }
  auto bytes = EncodeWindowReply(reply);
  // A sender that has given up or gone away misses its reply; nothing more.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return reply.error == 0 ? 1 : 0;
}

// Runs the first deferred request whose user has no other in hand.
int PosixWindowSystem::DispatchDeferred(ThreadQueue& queue) {
  uint64_t count;
  ssize_t got = read(queue.deferredFd, &count, sizeof count);
  (void)got;
  for (auto it = queue.deferred.begin(); it != queue.deferred.end(); ++it) {
    if (queue.activeUsers.count(it->uid) != 0) continue;
    DeferredRequest next = std::move(*it);
    queue.deferred.erase(it);
    queue.LeaveWaiting(next.uid);
    // Others of the same user may follow once this one has ended.
    if (SenderGone(next.fd)) {
      close(next.fd);
      queue.Signal(queue.deferredFd);
      return 0;
    }
    return RunRequest(queue, next.fd, Peer{next.uid, next.pid}, next.request);
  }
  return 0;
}

int PosixWindowSystem::DispatchPosted(ThreadQueue& queue) {
  int handled = 0;
  for (int round = 0; round < kMaxDispatchRounds; ++round) {
    std::optional<PostedMessage> item = queue.NextPosted();
    if (!item) break;
    std::shared_ptr<Window> window = FindLocal(item->window);
    if (!window || window->queue.get() != &queue) continue;  // destroyed meanwhile
    const bool other = item->otherUser.has_value();
    if (other) {
      ++queue.activeUsers[*item->otherUser];
      ++queue.otherUserMessages;
    }
    const bool outerServing = queue.servingOtherUser;
    queue.servingOtherUser = other;
    window->procedure->WindowProc(item->window, WindowMessage{item->message, item->wParam, item->lParam, nullptr});
    queue.servingOtherUser = outerServing;
    if (other && --queue.activeUsers[*item->otherUser] == 0) {
      queue.activeUsers.erase(*item->otherUser);
      if (!queue.deferred.empty()) queue.Signal(queue.deferredFd);
    }
    ++handled;
  }
  return handled;
}

int PosixWindowSystem::DispatchTimer(ThreadQueue& queue, int fd, WindowHandle handle, uintptr_t id) {
  uint64_t expirations;
  if (read(fd, &expirations, sizeof expirations) != sizeof expirations) return 0;
  std::shared_ptr<Window> window;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(handle);
    if (found == windows_.end() || found->second->queue.get() != &queue) return 0;
    auto timer = found->second->timers.find(id);
    if (timer == found->second->timers.end() || timer->second.fd != fd || !timer->second.running) return 0;
    window = found->second;
  }
  // Expiries that piled up while the thread was busy count as one, as
  // WM_TIMER messages do.
  window->procedure->WindowProc(handle, WindowMessage{kWmTimer, id, 0, nullptr});
  return 1;
}

}  // namespace zeltrano
