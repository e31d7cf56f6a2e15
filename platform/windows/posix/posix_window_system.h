#pragma once

#include <sys/timerfd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "platform/windows/window_system.h"

namespace zeltrano {

struct WindowRequest;

// The windows of this process on Unix sequenced-packet sockets, in plain
// C++: each window listens on <runtime>/windows/<handle>, a message is one
// connection that carries one request and, for a send, one reply.
//
// Each thread that owns windows has a message queue. A thread handles what
// reaches its windows in three ways: while it waits in SendMessageTimeout
// it handles sends (not posted messages or timers, as Win32 does); in
// PumpMessages it waits for and handles everything; an event loop may watch
// ThreadQueueDescriptor() and call DispatchMessages when it polls readable.
//
// Messages from processes of other users (neither the window's own user
// nor root) get a share of the thread and no more:
// - one of them at a time per user: a request that arrives while another
//   of the same user is being handled waits until that one has ended;
// - at most kMaxPostedPerUser of their posted messages wait at a time, and
//   they wait behind the messages of the window's own user and of root;
// - a send that the thread makes while it handles one of them waits at
//   most kSharedSendLimit once anything else waits for the thread (a
//   posted message, another request that had to wait);
// - after each of them DispatchMessages returns, so that the event loop,
//   the window timers and the other messages take their turns.
// A window timer whose arming the system refuses (timerfd_settime fails)
// is kept: SetTimer returns false, as a refused main-thread timer's Start
// does, so that a caller that must not wait in vain acts on it, yet the
// timer stays pending and each turn of its thread's loop tries the arming
// again, while the loop sleeps no longer than WaitBoundMs(), so that
// WM_TIMER comes all the same, at most once a period.
// An endpoint whose accept fails for want of descriptors or memory rests
// for 100 ms before it is accepted from again.
// A connection that has not delivered its request within kRequestWithin is
// closed, and at most kMaxWaitingPerUser connections of one user wait at a
// time, so that nobody's idle connections shut out anybody else.
class PosixWindowSystem final : public WindowSystem {
 public:
  static constexpr std::chrono::milliseconds kRequestWithin{1000};
  static constexpr size_t kMaxWaitingPerUser = 16;
  static constexpr size_t kMaxPostedPerUser = 4;
  static constexpr std::chrono::milliseconds kSharedSendLimit{250};

  // The one instance of the process.
  static PosixWindowSystem& Instance();

  WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) override;
  bool DestroyWindow(WindowHandle window) override;
  bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) override;
  WindowHandle FindWindow(const std::string& className) override;
  bool IsWindow(WindowHandle window) override;
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                          std::chrono::milliseconds timeout, LResult* result) override;
  bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) override;
  bool SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) override;
  bool KillTimer(WindowHandle window, uintptr_t id) override;

  bool PumpMessages(std::chrono::milliseconds timeout) override;

  // Sets a window timer's descriptor's time: timerfd_settime, or a test's
  // stand-in. Any thread.
  using SetTime = int (*)(int fd, int flags, const itimerspec* value, itimerspec* old);
  void SetTimerSetTime(SetTime setTime) { setTime_ = setTime; }

  // The longest the calling thread may sleep before it calls
  // DispatchMessages, in ms: -1 while no timer of its windows waits for
  // its arming; otherwise the time until the earliest such timer is due.
  int WaitBoundMs();

  // Handles what is ready for the calling thread's windows without
  // waiting; returns the number of messages handled.
  int DispatchMessages();

  // A descriptor of the calling thread's message queue that polls readable
  // while something waits to be dispatched; -1 when the queue cannot be
  // made. Valid for the thread's lifetime.
  int ThreadQueueDescriptor();

  // How the calling thread sleeps while it waits in SendMessageTimeout:
  // `wait(fd, timeoutMs)` returns once `fd` polls readable or `timeoutMs`
  // (-1: no bound) has passed, and may meanwhile do the thread's work that
  // is no window message, such as an event loop's own timers. Without one
  // the thread sleeps in poll. An empty function restores that.
  using SendWait = std::function<void(int fd, int timeoutMs)>;
  void SetThreadSendWait(SendWait wait);

  struct Window;
  struct ThreadQueue;

 private:
  PosixWindowSystem() = default;

  struct Peer {
    uint32_t uid = 0;
    int32_t pid = 0;
  };

  std::shared_ptr<Window> FindLocal(WindowHandle window);
  bool SendToEndpoint(WindowHandle window, const WindowMessage& message, bool posted,
                      std::chrono::milliseconds timeout, LResult* result);
  bool IsOtherUser(uint32_t uid) const;
  int DispatchSent(ThreadQueue& queue);
  int DispatchSource(ThreadQueue& queue, int fd);
  int AcceptConnection(ThreadQueue& queue, int listenFd, WindowHandle window);
  void PauseAccepting(ThreadQueue& queue, int listenFd);
  int ResumeAccepting(ThreadQueue& queue);
  int ServeWaitingConnection(ThreadQueue& queue, int fd);
  int ServeEarlierConnectionsOf(ThreadQueue& queue, int32_t pid);
  int ServeConnection(ThreadQueue& queue, int fd, WindowHandle window, const Peer& peer);
  int RunRequest(ThreadQueue& queue, int fd, const Peer& peer, const WindowRequest& request);
  int DispatchDeferred(ThreadQueue& queue);
  int CloseIdleConnections(ThreadQueue& queue);
  int DispatchPosted(ThreadQueue& queue);
  int DispatchTimer(ThreadQueue& queue, int fd, WindowHandle window, uintptr_t id);
  bool ArmTimer(int fd, std::chrono::nanoseconds first, std::chrono::milliseconds period);
  int RetryPendingTimers(ThreadQueue& queue);
  void SweepStaleEndpoints(int dir);

  std::mutex lock_;  // guards windows_, nextSerial_, swept_ and every Window's filter and timers
  std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows_;
  uint32_t nextSerial_ = 0;
  std::set<std::string> swept_;  // windows folders already rid of stale entries
  std::mutex sweepLock_;         // one sweep at a time, before any bind in that folder
  std::atomic<SetTime> setTime_{&timerfd_settime};
  std::atomic<int> pendingTimers_{0};  // window timers whose arming was refused
};

}  // namespace zeltrano
