#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zeltrano {

// A window timer (SetTimer, KillTimer). Once started it expires every
// `period` until stopped; each expiry runs the timer's handler on the
// thread that owns the timer (the main thread, which runs the event loop),
// after the work that thread already has queued.
//
// Start and Stop may be called from any thread. Start while the timer runs
// restarts its period from now. Once Stop has returned, no expiry of an
// earlier Start begins any more.
//
// Start returns false when the system refused to arm the timer, so that its
// expiry is not assured: the main-thread timers of POSIX keep it and retry
// the arming on the main thread's next turns, a Win32 window timer is not
// started at all. A caller that must not wait in vain for the expiry acts
// on false.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual bool Start(std::chrono::milliseconds period) = 0;
  virtual void Stop() = 0;
};

// Makes timers whose handler runs on the main thread.
class TimerFactory {
 public:
  virtual ~TimerFactory() = default;

  // A stopped timer that calls `onExpiry` on every expiry. The timer must
  // be destroyed before whatever `onExpiry` uses.
  virtual std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) = 0;

  // Timers whose handlers run on the main thread in RunMainLoop
  // (main_loop.h), in Qt's event loop (qt_event_loop.h) and while the main
  // thread waits in a send.
  static TimerFactory& Default();
};

}  // namespace zeltrano
