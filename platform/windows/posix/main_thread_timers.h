#pragma once

#include <sys/timerfd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/posix/unique_fd.h"
#include "platform/windows/timer.h"

namespace zeltrano {

// The timers of TimerFactory::Default: each expiry's handler runs on the
// thread that calls RunDue (the main thread, in RunMainLoop, in a send
// wait, or from Qt's loop), when Descriptor() has polled readable or
// WaitBoundMs() has passed.
//
// A timer whose arming the system refuses (timerfd_settime fails) is kept:
// its Start returns false, the main thread is woken, and each later turn
// of the loop tries the arming again, while the loop sleeps no longer than
// until the timer is due, so that its expiry comes all the same.
class MainThreadTimers final : public TimerFactory {
 public:
  // Sets the descriptor's time: timerfd_settime, or a test's stand-in.
  using SetTime = int (*)(int fd, int flags, const itimerspec* value, itimerspec* old);

  static MainThreadTimers& Instance();

  // The process uses Instance(); a test may make its own with a SetTime
  // that fails.
  explicit MainThreadTimers(SetTime setTime = &timerfd_settime);

  std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) override;

  // Polls readable once a timer is due, or when a refused arming wants the
  // main thread's attention. Valid for the object's lifetime; -1 when it
  // cannot be made (the loop then relies on WaitBoundMs alone).
  int Descriptor() const { return set_.get(); }

  // The longest the main thread may sleep before it calls RunDue, in ms:
  // -1 while Descriptor() will tell of the next due timer; otherwise (its
  // time could not be set) the time until the earliest timer is due.
  int WaitBoundMs();

  // Runs the handler of every timer that is due, each at most once, and
  // returns how many ran. Main thread.
  int RunDue();

  struct Entry;

 private:
  using Clock = std::chrono::steady_clock;
  friend class MainThreadTimer;

  bool Start(const std::shared_ptr<Entry>& entry, std::chrono::milliseconds period);
  void Stop(const std::shared_ptr<Entry>& entry);
  // lock_ held: points the descriptor at the earliest deadline when that
  // comes before the time it is set for; a later deadline waits until the
  // descriptor's time has come, so that restarting a timer costs no system
  // call. False when the system refused the time.
  bool Rearm();

  SetTime setTime_;
  UniqueFd timerFd_;
  UniqueFd wakeFd_;  // eventfd: a refused arming from another thread wakes the loop
  UniqueFd set_;     // epoll over both
  std::mutex lock_;
  uint64_t nextSerial_ = 0;
  std::map<uint64_t, std::shared_ptr<Entry>> armed_;  // by serial
  Clock::time_point setFor_ = Clock::time_point::max();  // the descriptor's time; max: disarmed
  bool refused_ = false;  // the descriptor is not set for the earliest deadline
};

}  // namespace zeltrano
