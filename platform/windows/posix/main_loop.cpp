/*
 * Runs the main thread on a single poll over the window queue, the timers and an eventfd for
 * quitting. Each turn dispatches messages and due timers before it sleeps. The atomic flag decides
 * whether the loop ends; the eventfd merely interrupts the sleep. During a send, WaitServingTimers
 * takes the loop's place and serves timers alone.
 */
#include "platform/windows/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/base/posix/unique_fd.h"
#include "platform/windows/posix/main_thread_timers.h"
#include "platform/windows/posix/posix_window_system.h"

namespace zeltrano {
namespace {

std::atomic<bool> quitAsked{false};
std::atomic<int> quitCode{0};

int WakeDescriptor() {
  static UniqueFd wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  return wake.get();
}

// The main thread's sleep inside a send: the timers run, window messages
// wait for the send's end.
void WaitServingTimers(int fd, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  MainThreadTimers& timers = MainThreadTimers::Instance();
  const Clock::time_point deadline =
      timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int wait = -1;
    if (deadline != Clock::time_point::max()) {
      // Rounded up, so that 0.4 ms left waits 1 ms; a 0 would end the wait early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left < 0 ? 0 : static_cast<int>(left);
    }
    const int timersBound = timers.WaitBoundMs();
    // With a timer bound of 20 ms and 50 ms left, poll sleeps 20, the timers run and the wait goes
    // on.
    const bool timersFirst = timersBound >= 0 && (wait < 0 || timersBound < wait);
    pollfd fds[2] = {{fd, POLLIN, 0}, {timers.Descriptor(), POLLIN, 0}};
    if (poll(fds, 2, timersFirst ? timersBound : wait) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0 || timersFirst) timers.RunDue();
    if (fds[0].revents != 0 || wait == 0) return;
  }
}

}  // namespace

int RunMainLoop() {
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  MainThreadTimers& timers = MainThreadTimers::Instance();
  windows.SetThreadSendWait(WaitServingTimers);
  const int queueFd = windows.ThreadQueueDescriptor();
  const int wakeFd = WakeDescriptor();
  for (;;) {
    // The exchange uses up the request, so that it does not end a later run as well.
    if (quitAsked.exchange(false)) break;
    windows.DispatchMessages();
    timers.RunDue();
    // Catches a quit asked by a handler just run. One asked after this check also writes to the
    // eventfd, so the poll returns at once.
    if (quitAsked.exchange(false)) break;
    pollfd fds[3] = {{queueFd, POLLIN, 0}, {timers.Descriptor(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // Where a timer's descriptor could not be set, its own bound brings
    // the loop round in time.
    int wait = timers.WaitBoundMs();
    const int windowsBound = windows.WaitBoundMs();
    // A negative bound means none: -1 and 40 give 40, 15 and 40 give 15.
    if (windowsBound >= 0 && (wait < 0 || windowsBound < wait)) wait = windowsBound;
    if (poll(fds, 3, wait) < 0 && errno != EINTR) break;
    if (fds[2].revents != 0) {
      uint64_t count;
      // Empties the counter until the non-blocking read fails; left readable, it would make each
      // later poll return at once.
      while (read(wakeFd, &count, sizeof count) > 0) {
      }
    }
  }
  windows.SetThreadSendWait({});
  return quitCode.load();
}

void QuitMainLoop(int code) {
  // The order matters: the code is stored before the flag that announces it, and the flag before
  // the wake-up that makes the loop look.
  quitCode = code;
  quitAsked = true;
  const uint64_t one = 1;
  if (write(WakeDescriptor(), &one, sizeof one) < 0) {
    // The eventfd's counter is full: a wake-up is pending anyway.
  }
}

}  // namespace zeltrano
