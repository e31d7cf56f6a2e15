#pragma once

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
// wait, or from Qt's loop), when Descriptor() has polled readable.
class MainThreadTimers final : public TimerFactory {
 public:
  static MainThreadTimers& Instance();

  std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) override;

  // Polls readable once a timer is due. Valid for the process's lifetime;
  // -1 when it cannot be made (no timer then ever expires).
  int Descriptor() const { return fd_.get(); }

  // Runs the handler of every timer that is due, each at most once, and
  // returns how many ran. Main thread.
  int RunDue();

  struct Entry;

 private:
  using Clock = std::chrono::steady_clock;
  MainThreadTimers();
  friend class MainThreadTimer;

  void Start(const std::shared_ptr<Entry>& entry, std::chrono::milliseconds period);
  void Stop(const std::shared_ptr<Entry>& entry);
  // lock_ held: points the descriptor at the earliest deadline when that
  // comes before the time it is set for; a later deadline waits until the
  // descriptor's time has come, so that restarting a timer costs no system
  // call.
  void Rearm();

  UniqueFd fd_;
  std::mutex lock_;
  uint64_t nextSerial_ = 0;
  std::map<uint64_t, std::shared_ptr<Entry>> armed_;  // by serial
  Clock::time_point setFor_ = Clock::time_point::max();  // the descriptor's time; max: disarmed
};

}  // namespace zeltrano
