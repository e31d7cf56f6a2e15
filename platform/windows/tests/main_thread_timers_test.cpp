// The main-thread timers (TimerFactory::Default) as the main thread's own
// loop serves them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/main_loop.h"
#include "platform/windows/timer.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the loop after `span`, from another thread.
std::thread QuitAfter(std::chrono::milliseconds span) {
  return std::thread([span] {
    std::this_thread::sleep_for(span);
    QuitMainLoop(0);
  });
}

TEST(MainThreadTimers, ExpireOnTheLoopsThreadEveryPeriodUntilStopped) {
  const std::thread::id loop = std::this_thread::get_id();
  int expiries = 0;
  bool elsewhere = false;
  std::unique_ptr<Timer> timer;
  timer = TimerFactory::Default().NewTimer([&] {
    elsewhere |= std::this_thread::get_id() != loop;
    if (++expiries == 3) timer->Stop();
  });
  std::thread starter([&] { timer->Start(30ms); });  // any thread may start it
  starter.join();
  std::thread quit = QuitAfter(400ms);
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
  int other = 0;
  std::unique_ptr<Timer> dog = TimerFactory::Default().NewTimer([&] { ++watchdog; });
  std::unique_ptr<Timer> tick = TimerFactory::Default().NewTimer([&] { ++other; });
  dog->Start(100ms);
  tick->Start(50ms);
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      dog->Start(100ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::thread quit = QuitAfter(400ms);
  RunMainLoop();
  feeding = false;
  feeder.join();
  quit.join();
  EXPECT_EQ(watchdog, 0);
  EXPECT_GE(other, 3);
  dog->Stop();
  tick->Stop();
}

// Once Stop has returned on another thread, no expiry of the earlier Start
// begins.
TEST(MainThreadTimers, AStopFromAnotherThreadHoldsBackEveryLaterExpiry) {
  std::atomic<int> expiries{0};
  std::unique_ptr<Timer> timer = TimerFactory::Default().NewTimer([&] { ++expiries; });
  timer->Start(20ms);
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    timer->Stop();
    const int atStop = expiries;
    std::this_thread::sleep_for(150ms);
    EXPECT_LE(expiries - atStop, 1);  // one whose handling had begun
    QuitMainLoop(0);
  });
  RunMainLoop();
  stopper.join();
  EXPECT_GE(expiries, 2);
}

}  // namespace
}  // namespace zeltrano
