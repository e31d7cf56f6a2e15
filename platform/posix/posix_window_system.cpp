/*
 * Carries window messages between threads and processes over Unix sockets, with a folder of names
 * as the directory of live windows. CreateWindow binds a socket there and adds a marker link by
 * which FindWindow finds the class. A send to another thread connects, writes one packet and polls
 * for the reply; the owner's dispatch methods accept, check the sender, run the procedure and
 * answer. Posted messages go through a locked deque and an eventfd, timers through timerfds, and
 * all meet in one epoll set per thread. Procedures run with no lock held, so they may call back
 * in.
 */
#include "platform/posix/posix_window_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/win32_error.h"
#include "platform/window_frame.h"
#include "platform/window_names.h"
#include "platform/posix/unique_fd.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// Sends may nest (a window procedure sends, and while it waits another
// send arrives for one of the thread's windows); beyond this depth further
// sends wait until an inner one has finished, so that nobody can exhaust
// the thread's stack from outside.
constexpr int kMaxNesting = 16;

// Connections accepted but not yet served, per thread.
constexpr size_t kMaxPendingConnections = 256;

// Handled in one DispatchMessages call before it returns to the event loop,
// so that a flood of messages cannot starve the loop's other work.
constexpr int kMaxDispatchRounds = 64;


std::string WindowsFolder() { return RuntimeFolder() + "/windows"; }

// The windows folder, made world-writable with the sticky bit (like /tmp)
// when `create` is set, so that every user's programs can put their
// windows there and nobody can remove another's.
UniqueFd OpenWindowsFolder(bool create) {
  std::string folder = WindowsFolder();
  if (create) {
    MakeFolders(RuntimeFolder(), 0755);
    // The umask cuts the mode given to mkdir, so chmod sets it again. An existing folder keeps its
    // mode, since chmod runs only when this call made the folder.
    if (mkdir(folder.c_str(), 01777) == 0) chmod(folder.c_str(), 01777);
  }
  return UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A socket address for `name` inside the folder `dir`. Going through the
// descriptor keeps the address short whatever the folder's path.
bool EndpointAddress(int dir, const std::string& name, sockaddr_un& address) {
  // Zeroing also supplies the terminator: a path is accepted only if it is shorter than sun_path,
  // so at least one zero byte follows it. The address names `dir` by number, so that descriptor
  // must stay open until bind or connect has used it.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  return true;
}

// A connection to the endpoint `name`; errno tells why there is none.
// Refuses anything but a socket at that name, links included.
UniqueFd ConnectEndpoint(int dir, const std::string& name) {
  struct stat info {};
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return UniqueFd();
  if (!S_ISSOCK(info.st_mode)) {
    errno = ENOENT;
    return UniqueFd();
  }
  sockaddr_un address;
  if (!EndpointAddress(dir, name, address)) {
    errno = ENAMETOOLONG;
    return UniqueFd();
  }
  UniqueFd fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fd;
  // The socket is non-blocking, so a full backlog fails at once with EAGAIN; EndpointAnswers and
  // Win32ErrorForConnect rely on that.
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
  // The name may have been swapped for a link since it was examined; the
  // listener must be the owner of the socket that was examined.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  // On the connecting side SO_PEERCRED gives the credentials the listener had when it called
  // listen.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != info.st_uid) {
    errno = ENOENT;
    return UniqueFd();
  }
  return fd;
}

// Whether a window listens at `name`: a connection is taken, or the
// window is alive but has too many waiting.
bool EndpointAnswers(int dir, const std::string& name) {
  UniqueFd fd = ConnectEndpoint(dir, name);
  return fd.get() >= 0 || errno == EAGAIN;
}

// A full backlog means busy, and a shortage of descriptors or memory keeps its own code. Anything
// else, such as ENOENT for a missing name or ECONNREFUSED for a socket file nobody listens on,
// means there is no such window.
uint32_t Win32ErrorForConnect(int error) {
  if (error == EAGAIN) return kErrorBusy;
  if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS) {
    return Win32ErrorFromErrno(error);
  }
  return WindowSystem::kErrorInvalidWindowHandle;
}

// First expiry and interval are equal: 1500 ms becomes 1 s and 500000000 ns for both. A period of
// 0 disarms the timer, which KillTimer uses and SetTimer avoids by raising the period to 1 ms.
bool SetTimerPeriod(int fd, std::chrono::milliseconds period) {
  itimerspec spec{};
  auto ms = period.count();
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  spec.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  spec.it_interval = spec.it_value;
  return timerfd_settime(fd, 0, &spec, nullptr) == 0;
}

}  // namespace

// The kind selects both the epoll set in ThreadQueue::Watch and the handler in DispatchSource, so
// a new kind needs a place in each.
enum class SourceKind { kListen, kConnection, kTimer };

struct Source {
  SourceKind kind;
  WindowHandle window = 0;
  uintptr_t timerId = 0;
};

// Has no room for copy data, whose pointer need not outlive the sender's call; PostMessage and
// ServeConnection keep kWmCopyData out of the queue.
struct PostedMessage {
  WindowHandle window;
  uint32_t message;
  WParam wParam;
  LParam lParam;
};

// Two nested epoll sets, with sentFd itself watched by queueFd. A thread waiting for a reply polls
// sentFd alone and so serves sends but not posts or timers, while DispatchMessages works from
// queueFd. The thread and each of its windows share ownership, so the queue lasts as long as
// either needs it.
struct PosixWindowSystem::ThreadQueue {
  // Taken at construction, so the queue must be made on the thread that will serve it, as
  // CurrentQueue does.
  std::thread::id owner = std::this_thread::get_id();
  int queueFd = -1;  // epoll: the wake event, the timers, and sentFd
  int sentFd = -1;   // epoll: the endpoints and their connections
  int wakeFd = -1;   // eventfd, written for every posted message

  std::mutex lock;  // guards sources and posted
  std::unordered_map<int, Source> sources;
  std::deque<PostedMessage> posted;

  // Owner thread only.
  size_t pendingConnections = 0;
  // Procedures now running for sends that came through an endpoint; direct calls in
  // SendMessageTimeout are not counted.
  int nesting = 0;

  // Only waiting connections are closed from the map, because ServeConnection released them to it.
  // Listening sockets belong to Window::listenFd, and DestroyWindow closes the timers.
  ~ThreadQueue() {
    for (auto& [fd, source] : sources) {
      if (source.kind == SourceKind::kConnection) close(fd);
    }
    for (int fd : {queueFd, sentFd, wakeFd}) {
      if (fd >= 0) close(fd);
    }
  }

  // The lock covers both steps, so a dispatcher that already sees the new event finds its source
  // in the map. On failure nothing is recorded and the caller still owns the descriptor.
  bool Watch(int fd, const Source& source) {
    std::lock_guard<std::mutex> guard(lock);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    int set = source.kind == SourceKind::kTimer ? queueFd : sentFd;
    if (epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    sources[fd] = source;
    return true;
  }

  // Call this before closing a descriptor: the kernel reuses numbers, and a stale entry would then
  // describe the wrong source. It does not close anything, and an unknown descriptor is ignored.
  void Unwatch(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = sources.find(fd);
    if (found == sources.end()) return;
    int set = found->second.kind == SourceKind::kTimer ? queueFd : sentFd;
    epoll_ctl(set, EPOLL_CTL_DEL, fd, nullptr);
    sources.erase(found);
  }

  // Returns a copy, so that the handler can run without the lock and can remove the entry itself.
  std::optional<Source> SourceOf(int fd) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = sources.find(fd);
    if (found == sources.end()) return std::nullopt;
    return found->second;
  }

  // May be called from any thread. The message is queued before the wake is written, so the woken
  // owner finds it. The eventfd adds up the writes: three posts leave 3 in it, and one
  // DispatchPosted clears that and takes all three messages.
  void Post(const PostedMessage& message) {
    {
      std::lock_guard<std::mutex> guard(lock);
      posted.push_back(message);
    }
    uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;  // a full counter still wakes the thread
  }
};

// Lookups hand out shared pointers, so a procedure may destroy its own window while it runs. The
// handle, procedure, queue and names are set before the window enters windows_ and stay unchanged,
// which is why they are read without lock_. The procedure is not owned and must outlive the
// window.
struct PosixWindowSystem::Window {
  WindowHandle handle = 0;
  WindowProcedure* procedure = nullptr;
  std::shared_ptr<ThreadQueue> queue;
  UniqueFd listenFd;
  std::string endpointName;
  std::string markerName;

  // KillTimer clears `running` but keeps the descriptor, so that a later SetTimer with the same id
  // merely arms it again.
  struct Timer {
    int fd = -1;
    bool running = false;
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
  // If a step below fails, the local shared pointer closes what was opened and currentQueue stays
  // empty, so the next call tries again.
  if (currentQueue) return currentQueue.get();
  auto queue = std::make_shared<PosixWindowSystem::ThreadQueue>();
  queue->queueFd = epoll_create1(EPOLL_CLOEXEC);
  queue->sentFd = epoll_create1(EPOLL_CLOEXEC);
  queue->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (queue->queueFd < 0 || queue->sentFd < 0 || queue->wakeFd < 0) return nullptr;
  for (int fd : {queue->sentFd, queue->wakeFd}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(queue->queueFd, EPOLL_CTL_ADD, fd, &event) != 0) return nullptr;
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
  // Statics are destroyed in reverse order of construction. Building the cleanup here makes it
  // outlast any static object whose constructor finishes after calling Instance, so such an object
  // can still destroy its windows first.
  Cleanup();
  return *instance;
}

// Null for a window of another process as well as for one that is gone. The lock is released on
// return, but the caller's share keeps the window's memory alive.
std::shared_ptr<PosixWindowSystem::Window> PosixWindowSystem::FindLocal(WindowHandle window) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : found->second;
}

// Binds the name, opens its mode, listens, adds the marker, watches the socket and only then
// publishes the window in windows_. A failure after the bind takes back the names made so far. The
// window belongs to the calling thread, on which its procedure will run for sends, posts and
// timers.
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
  // Tries each serial at most once, moving on when a handle is in use here, its endpoint is alive
  // or its name cannot be cleared. The counter wraps: a nextSerial_ of kWindowSerialCount + 2
  // gives serial 2. lock_ is held only to choose the handle, not during the file work.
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
      // Another process took the name after the check above, so the next serial is tried.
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
  // Closing a bound Unix socket leaves its name in the folder, so each later failure has to remove
  // it.
  auto removeEndpoint = [&] { unlinkat(dir.get(), window->endpointName.c_str(), 0); };
  // Every process may connect, as every program on a desktop may send to
  // its windows; the filter of each window decides what others may send.
  fchmodat(dir.get(), window->endpointName.c_str(), 0666, 0);
  if (listen(window->listenFd.get(), SOMAXCONN) != 0) {
    SetLastErrorFromErrno(errno);
    removeEndpoint();
    return 0;
  }
  window->markerName = ClassMarkerName(*prefix, window->handle);
  // symlinkat fails when the name exists, so a marker left by an earlier holder of this handle
  // goes first.
  unlinkat(dir.get(), window->markerName.c_str(), 0);
  if (symlinkat(window->endpointName.c_str(), dir.get(), window->markerName.c_str()) != 0) {
    SetLastErrorFromErrno(errno);
    removeEndpoint();
    return 0;
  }
  // Only this thread dispatches the queue, so a connection arriving now waits in the backlog until
  // the window is in windows_.
  if (!queue->Watch(window->listenFd.get(), Source{SourceKind::kListen, window->handle, 0})) {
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

// Must run on the owning thread. The window leaves the map first, so new lookups fail while its
// names and descriptors are taken down. Messages still in the queue are dropped later by
// DispatchPosted, which no longer finds the window.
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
    for (auto& [id, timer] : window->timers) timerFds.push_back(timer.fd);
    window->timers.clear();
  }
  {
    std::lock_guard<std::mutex> guard(Cleanup().lock);
    Cleanup().live.erase(handle);
  }
  UniqueFd dir = OpenWindowsFolder(false);
  if (dir.get() >= 0) {
    // The marker goes before the endpoint, the reverse of the order in which they were made. If
    // the folder cannot be opened the names stay, but the window is destroyed all the same.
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

// Widens the filter by one message; repeating a call changes nothing. It may be called from any
// thread.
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

// With several windows of one class, the first live one in directory order is returned, and that
// order is not defined. Markers whose window no longer answers are passed over. A 0 result leaves
// the last error as it was.
WindowHandle PosixWindowSystem::FindWindow(const std::string& className) {
  std::optional<std::string> prefix = ClassMarkerPrefix(className);
  if (!prefix) return 0;
  UniqueFd dir = OpenWindowsFolder(false);
  if (dir.get() < 0) return 0;
  // fdopendir takes over its descriptor and closedir closes it, so it gets a duplicate; otherwise
  // `dir` would close the same number again.
  int listing = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return 0;
  DIR* stream = fdopendir(listing);
  if (stream == nullptr) {
    close(listing);
    return 0;
  }
  std::vector<WindowHandle> candidates;
  while (dirent* entry = readdir(stream)) {
    if (auto window = ParseClassMarkerName(entry->d_name, *prefix)) candidates.push_back(*window);
  }
  closedir(stream);
  for (WindowHandle window : candidates) {
    if (IsWindow(window)) return window;
  }
  return 0;
}

// A window of this process is found in the map. Any other is probed with a connection that closes
// without a request, which ServeConnection on the far side discards as an empty read.
bool PosixWindowSystem::IsWindow(WindowHandle window) {
  if (window == 0) return false;
  if (FindLocal(window)) return true;
  UniqueFd dir = OpenWindowsFolder(false);
  return dir.get() >= 0 && EndpointAnswers(dir.get(), WindowEndpointName(window));
}

bool PosixWindowSystem::SendMessageTimeout(WindowHandle handle, const WindowMessage& message,
                                           std::chrono::milliseconds timeout, LResult* result) {
  // Zero bytes with a null pointer is valid; a null structure, too many bytes, or bytes without a
  // pointer is not.
  if (message.message == kWmCopyData &&
      (message.copyData == nullptr || message.copyData->cbData > kMaxCopyDataBytes ||
       (message.copyData->cbData > 0 && message.copyData->lpData == nullptr))) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (std::shared_ptr<Window> window = FindLocal(handle)) {
    // On the window's own thread the procedure is called directly, and the timeout does not apply.
    // A window of another thread in this process goes through its endpoint like a foreign one, so
    // that its procedure runs on its own thread.
    if (window->queue->owner == std::this_thread::get_id()) {
      WindowMessage delivered = message;
      // The receiver sees lParam 0, just as when the data arrives through ServeConnection.
      if (message.message == kWmCopyData) delivered.lParam = 0;
      LResult value = window->procedure->WindowProc(handle, delivered);
      if (result != nullptr) *result = value;
      return true;
    }
  }
  return SendToEndpoint(handle, message, false, timeout, result);
}

// True means that the message was queued or written, not that it was handled. Windows of this
// process skip the socket, and so the sender check.
bool PosixWindowSystem::PostMessage(WindowHandle handle, uint32_t message, WParam wParam, LParam lParam) {
  if (message == kWmCopyData) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (std::shared_ptr<Window> window = FindLocal(handle)) {
    window->queue->Post(PostedMessage{handle, message, wParam, lParam});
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
    // The folder is needed only to connect; the scope closes it before a wait that may be long.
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
  // Header and data leave as one packet without being joined in memory. Sequenced packets keep
  // their boundaries, so the receiver gets the whole request in one read.
  iovec parts[2] = {{header.data(), header.size()}, {const_cast<void*>(data), dataSize}};
  msghdr packet{};
  packet.msg_iov = parts;
  packet.msg_iovlen = dataSize > 0 ? 2 : 1;
  // MSG_NOSIGNAL turns a vanished receiver into an error instead of SIGPIPE. EAGAIN means that the
  // socket buffer has no room for the packet now.
  if (sendmsg(connection.get(), &packet, MSG_NOSIGNAL) != static_cast<ssize_t>(header.size() + dataSize)) {
    SetLastError(errno == EAGAIN ? kErrorBusy : kErrorBrokenPipe);
    return false;
  }
  if (posted) return true;

  // Wait for the reply, serving sends to this thread's own windows.
  const bool bounded = timeout != kInfinite;
  // The deadline is fixed once, after the request is written, so serving other sends does not
  // extend it. A procedure served meanwhile is not interrupted, however, and can delay the return
  // past the deadline.
  const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
  // Not CurrentQueue(): a thread without a queue owns no windows, so it has no sends to serve
  // while it waits.
  ThreadQueue* queue = currentQueue.get();
  for (;;) {
    int wait = -1;
    if (bounded) {
      // Rounding up makes 0.4 ms left a wait of 1 ms; rounding down would give 0 and end the wait
      // early. The cap keeps the value within an int, and the loop makes up the rest: 2500000 ms
      // is waited as 1000000, 1000000 and 500000.
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (remaining <= 0) {
        SetLastError(kErrorTimeout);
        return false;
      }
      wait = remaining > 1000000 ? 1000000 : static_cast<int>(remaining);
    }
    pollfd fds[2] = {{connection.get(), POLLIN, 0}, {-1, POLLIN, 0}};
    nfds_t count = 1;
    // At the nesting limit only the reply is awaited; the thread's incoming sends stay in their
    // sockets until an inner procedure returns.
    if (queue != nullptr && queue->nesting < kMaxNesting) {
      fds[1].fd = queue->sentFd;
      count = 2;
    }
    int ready = poll(fds, count, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return false;
    }
    // The reply is looked at before other sends, so a finished exchange returns at once. A hang-up
    // also sets revents; recv then yields no data, which ends as a broken pipe.
    if (fds[0].revents != 0) {
      // One spare byte shows an overlong reply as too long instead of cutting it to the expected
      // size.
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
    if (count == 2 && fds[1].revents != 0) DispatchSent(*queue);
  }
}

// Setting an id again replaces its period and keeps its descriptor. Any thread may call this, but
// the timer is delivered on the window's own thread.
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
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Watch takes the queue's lock while lock_ is held. Keep that order: code holding a queue's
    // lock must not take lock_, or two threads could deadlock.
    if (fd < 0 || !window.queue->Watch(fd, Source{SourceKind::kTimer, handle, id})) {
      SetLastErrorFromErrno(errno);
      if (fd >= 0) close(fd);
      // Removes the entry that operator[] just made, so that DestroyWindow does not meet a
      // descriptor of -1.
      window.timers.erase(id);
      return false;
    }
    timer.fd = fd;
  }
  if (!SetTimerPeriod(timer.fd, period)) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  timer.running = true;
  return true;
}

// Fails for an id that was not set or is already killed. The descriptor stays watched but
// disarmed, and DispatchTimer checks `running` again in case an expiry was already being handled.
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
  SetTimerPeriod(timer->second.fd, std::chrono::milliseconds(0));
  timer->second.running = false;
  return true;
}

bool PosixWindowSystem::PumpMessages(std::chrono::milliseconds timeout) {
  ThreadQueue* queue = CurrentQueue();
  if (queue == nullptr) return false;
  const bool bounded = timeout != kInfinite;
  const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
  for (;;) {
    // Dispatching comes before the deadline check, so a timeout of 0 still handles what is ready.
    // A wake may yield nothing to handle, such as a probe from IsWindow, and then the loop waits
    // for the time left.
    int handled = DispatchMessages();
    if (handled > 0) return true;
    int wait = -1;
    if (bounded) {
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (remaining <= 0) return false;
      wait = remaining > 1000000 ? 1000000 : static_cast<int>(remaining);
    }
    pollfd fd{queue->queueFd, POLLIN, 0};
    if (poll(&fd, 1, wait) < 0 && errno != EINTR) return false;
  }
}

int PosixWindowSystem::ThreadQueueDescriptor() {
  ThreadQueue* queue = CurrentQueue();
  return queue == nullptr ? -1 : queue->queueFd;
}

// Takes one event at a time, because a procedure may close descriptors that a larger batch would
// still list. Whatever is left after the last round keeps the descriptor readable for the next
// call.
int PosixWindowSystem::DispatchMessages() {
  ThreadQueue* queue = currentQueue.get();
  if (queue == nullptr) return 0;
  int handled = 0;
  for (int round = 0; round < kMaxDispatchRounds; ++round) {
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
  int handled = 0;
  for (int round = 0; round < kMaxDispatchRounds; ++round) {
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
      return AcceptConnections(queue, fd, source->window);
    case SourceKind::kConnection:
      return ServeWaitingConnection(queue, fd, source->window);
    case SourceKind::kTimer:
      return DispatchTimer(queue, fd, source->window, source->timerId);
  }
  return 0;
}

// One connection per call; the endpoint stays readable while more wait.
int PosixWindowSystem::AcceptConnections(ThreadQueue& queue, int listenFd, WindowHandle window) {
  UniqueFd connection(accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // At the limit the connection is accepted and then closed, so the sender gets a broken pipe;
  // left in the backlog, it would keep the endpoint readable.
  if (connection.get() < 0 || queue.pendingConnections >= kMaxPendingConnections) return 0;
  // The sender has usually written its request already.
  return ServeConnection(queue, connection.release(), window);
}

int PosixWindowSystem::ServeWaitingConnection(ThreadQueue& queue, int fd, WindowHandle window) {
  // The connection leaves the queue before its message is handled: the
  // procedure may wait in a nested exchange that dispatches this queue.
  queue.Unwatch(fd);
  // The count follows the connections held in `sources`; ServeConnection raises it again if it has
  // to park this one.
  --queue.pendingConnections;
  return ServeConnection(queue, fd, window);
}

// Takes ownership of `fd`. Reads one request, checks its target and sender, then runs the
// procedure or queues the post. Returns 1 only when a procedure ran; a post is counted later, in
// DispatchPosted.
int PosixWindowSystem::ServeConnection(ThreadQueue& queue, int fd, WindowHandle endpointWindow) {
  UniqueFd connection(fd);
  // Peeking with MSG_TRUNC returns the packet's full size without consuming it, so the buffer can
  // be sized exactly and an oversized packet dropped before memory is allocated.
  ssize_t size = recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0 && errno == EAGAIN) {
    // No request yet: the connection is parked in sentFd, so that a slow sender does not block the
    // thread.
    if (queue.Watch(connection.get(), Source{SourceKind::kConnection, endpointWindow, 0})) {
      connection.release();
      ++queue.pendingConnections;
    }
    return 0;
  }
  if (size <= 0 || static_cast<size_t>(size) > kWindowRequestHeaderSize + kMaxCopyDataBytes) return 0;
  std::vector<uint8_t> packet(static_cast<size_t>(size));
  if (recv(fd, packet.data(), packet.size(), MSG_DONTWAIT) != size) return 0;
  std::optional<WindowRequest> request = DecodeWindowRequest(packet);
  if (!request) return 0;

  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0) return 0;

  WindowReply reply;
  std::shared_ptr<Window> window = FindLocal(request->target);
  // The request must name the window whose endpoint it came through, and that window must still be
  // served by this queue.
  if (request->target != endpointWindow || !window || window->queue.get() != &queue) {
    reply.error = kErrorInvalidWindowHandle;
  } else {
    // The kernel supplies the user id, not the request. For a process running as 1000, senders
    // 1000 and 0 pass, while 1001 needs the message in the window's filter.
    bool allowed = peer.uid == geteuid() || peer.uid == 0;
    if (!allowed) {
      std::lock_guard<std::mutex> guard(lock_);
      allowed = window->allowedFromOthers.count(request->message) != 0;
    }
    if (!allowed) {
      reply.error = kErrorAccessDenied;
    } else if (request->posted) {
      if (request->message != kWmCopyData) {
        queue.Post(PostedMessage{request->target, request->message, request->wParam, request->lParam});
      }
      return 0;
    } else {
      // Points into the request, so the procedure must copy what it wants to keep.
      CopyData copyData{request->dataKind, request->data.data(), static_cast<uint32_t>(request->data.size())};
      WindowMessage message{request->message, request->wParam, request->lParam, nullptr};
      if (request->message == kWmCopyData) {
        message.lParam = 0;
        message.copyData = &copyData;
      }
      ++queue.nesting;
      reply.result = window->procedure->WindowProc(request->target, message);
      --queue.nesting;
    }
  }
  // A post gets no answer even when refused, since its sender does not wait for one.
  if (request->posted) return 0;
  auto bytes = EncodeWindowReply(reply);
  // A sender that has given up or gone away misses its reply; nothing more.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return reply.error == 0 ? 1 : 0;
}

int PosixWindowSystem::DispatchPosted(ThreadQueue& queue) {
  uint64_t count;
  // The counter is cleared before the queue is taken. A post in between is taken now and causes
  // just one idle wake; in the reverse order its wake would be lost and the message could sit
  // unnoticed.
  ssize_t got = read(queue.wakeFd, &count, sizeof count);
  (void)got;
  std::deque<PostedMessage> posted;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    // Swapping lets procedures post without meeting the lock; what they post waits for the next
    // round.
    posted.swap(queue.posted);
  }
  int handled = 0;
  for (const PostedMessage& item : posted) {
    std::shared_ptr<Window> window = FindLocal(item.window);
    if (!window || window->queue.get() != &queue) continue;  // destroyed meanwhile
    window->procedure->WindowProc(item.window, WindowMessage{item.message, item.wParam, item.lParam, nullptr});
    ++handled;
  }
  return handled;
}

int PosixWindowSystem::DispatchTimer(ThreadQueue& queue, int fd, WindowHandle handle, uintptr_t id) {
  uint64_t expirations;
  // Reading clears the expiry count and with it the readable state. It fails without waiting if
  // the timer was disarmed or set anew since the event was seen.
  if (read(fd, &expirations, sizeof expirations) != sizeof expirations) return 0;
  std::shared_ptr<Window> window;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(handle);
    if (found == windows_.end() || found->second->queue.get() != &queue) return 0;
    auto timer = found->second->timers.find(id);
    // The timer may have been killed or replaced since the event, so it is checked again under
    // lock_. The lock is released before the call below, because the procedure may well call
    // SetTimer or KillTimer, which take it.
    if (timer == found->second->timers.end() || timer->second.fd != fd || !timer->second.running) return 0;
    window = found->second;
  }
  // Expiries that piled up while the thread was busy count as one, as
  // WM_TIMER messages do.
  window->procedure->WindowProc(handle, WindowMessage{kWmTimer, id, 0, nullptr});
  return 1;
}

}  // namespace zeltrano
