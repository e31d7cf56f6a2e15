// The main-thread timers (TimerFactory::Default) as the main thread's own
// loop serves them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <poll.h>

#include "platform/windows/main_loop.h"
#include "platform/windows/posix/main_thread_timers.h"
#include "platform/windows/testing/refusing_timer_set_time.h"
#include "platform/windows/timer.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// Ends the loop from another thread once `done` holds, or after a long
// time, so that a fault fails the test instead of hanging it.
std::thread QuitWhen(std::function<bool()> done) {
  return std::thread([done = std::move(done)] {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    QuitMainLoop(0);
  });
}

TEST(MainThreadTimers, ExpireOnTheLoopsThreadEveryPeriodUntilStopped) {
  const std::thread::id loop = std::this_thread::get_id();
  std::atomic<int> expiries{0};
  bool elsewhere = false;
  std::unique_ptr<Timer> timer;
  timer = TimerFactory::Default().NewTimer([&] {
    elsewhere |= std::this_thread::get_id() != loop;
    if (++expiries == 3) timer->Stop();
  });
  std::thread starter([&] { timer->Start(30ms); });  // any thread may start it
  starter.join();
  std::thread quit = QuitWhen([&] { return expiries >= 3; });
  RunMainLoop();
  quit.join();
  EXPECT_EQ(expiries, 3);
  EXPECT_FALSE(elsewhere);
}

// A timer that is restarted before it runs out never expires, as the
// receiver's watchdog while sentences arrive; an earlier timer beside it
// still does.
TEST(MainThreadTimers, ARestartPushesTheExpiryBackAndLeavesOthersAlone) {
  std::atomic<int> watchdog{0};
  std::atomic<int> ticks{0};
  std::unique_ptr<Timer> dog = TimerFactory::Default().NewTimer([&] { ++watchdog; });
  std::unique_ptr<Timer> tick = TimerFactory::Default().NewTimer([&] { ++ticks; });
  dog->Start(500ms);
  tick->Start(50ms);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      dog->Start(500ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  // Fifteen ticks: half again the watchdog's period has passed.
  std::thread quit = QuitWhen([&] { return ticks >= 15; });
  RunMainLoop();
  feeding = false;
  feeder.join();
  quit.join();
  EXPECT_EQ(watchdog, 0);
  EXPECT_GE(ticks, 15);
  dog->Stop();
  tick->Stop();
}

// Once Stop has returned on another thread, no expiry of the earlier Start
// begins.
TEST(MainThreadTimers, AStopFromAnotherThreadHoldsBackEveryLaterExpiry) {
  std::atomic<int> expiries{0};
  std::unique_ptr<Timer> timer = TimerFactory::Default().NewTimer([&] { ++expiries; });
  timer->Start(20ms);
  std::atomic<int> atStop{-1};
  std::thread stopper([&] {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (expiries < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(5ms);
    timer->Stop();
    atStop = expiries.load();
    std::this_thread::sleep_for(150ms);  // several periods in which none may begin
    QuitMainLoop(0);
  });
  RunMainLoop();
  stopper.join();
  EXPECT_GE(atStop, 2);
  EXPECT_LE(expiries - atStop, 1);  // one whose handling had begun
}

// A timer whose descriptor the system will not set is kept: Start says so,
// and the loop's bound brings its expiries all the same, while each turn
// tries the arming again until it succeeds.
TEST(MainThreadTimers, ARefusedArmingIsRetriedAndTheTimerExpiresAllTheSame) {
  struct Case {
    int refused;          // calls of timerfd_settime that fail
    bool descriptorSet;   // set at the end, once a retry succeeded
  } cases[] = {{1, true}, {3, true}, {1000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    timerSetRefusals = c.refused;
    MainThreadTimers timers(&RefusingTimerSetTime);
    int expiries = 0;
    std::unique_ptr<Timer> timer = timers.NewTimer([&] { ++expiries; });
    EXPECT_FALSE(timer->Start(30ms));
    // The loop of RunMainLoop, given up after a long time: without a
    // bound and without the descriptor it would sleep for ever.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (expiries < 3) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const int bound = timers.WaitBoundMs();
      const int wait = bound >= 0 && bound < left.count() ? bound : static_cast<int>(left.count());
      pollfd ready{timers.Descriptor(), POLLIN, 0};
      if (poll(&ready, 1, wait) == 0 && wait != bound) break;
      timers.RunDue();
    }
    EXPECT_EQ(expiries, 3);
    EXPECT_EQ(timers.WaitBoundMs() < 0, c.descriptorSet);
    timer->Stop();
    EXPECT_LT(timers.WaitBoundMs(), 0) << "nothing armed, nothing to wait for";
  }
  timerSetRefusals = 0;
}

}  // namespace
}  // namespace zeltrano
