#include "platform/windows/posix/main_thread_timers.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace zeltrano {

struct MainThreadTimers::Entry {
  std::function<void()> onExpiry;
  uint64_t serial = 0;
  uint64_t generation = 0;  // counts Starts, so a Stop ends what was due
  bool armed = false;
  Clock::duration period{};
  Clock::time_point deadline{};
};

class MainThreadTimer final : public Timer {
 public:
  MainThreadTimer(MainThreadTimers& owner, std::shared_ptr<MainThreadTimers::Entry> entry)
      : owner_(owner), entry_(std::move(entry)) {}
  ~MainThreadTimer() override { owner_.Stop(entry_); }

  bool Start(std::chrono::milliseconds period) override { return owner_.Start(entry_, period); }
  void Stop() override { owner_.Stop(entry_); }

 private:
  MainThreadTimers& owner_;
  std::shared_ptr<MainThreadTimers::Entry> entry_;
};

MainThreadTimers::MainThreadTimers(SetTime setTime)
    : setTime_(setTime),
      timerFd_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      set_(epoll_create1(EPOLL_CLOEXEC)) {
  for (int fd : {timerFd_.get(), wakeFd_.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (fd >= 0 && set_) epoll_ctl(set_.get(), EPOLL_CTL_ADD, fd, &event);
  }
}

MainThreadTimers& MainThreadTimers::Instance() {
  static MainThreadTimers* timers = new MainThreadTimers();  // outlives every timer
  return *timers;
}

std::unique_ptr<Timer> MainThreadTimers::NewTimer(std::function<void()> onExpiry) {
  auto entry = std::make_shared<Entry>();
  entry->onExpiry = std::move(onExpiry);
  {
    std::lock_guard<std::mutex> guard(lock_);
    entry->serial = ++nextSerial_;
  }
  return std::make_unique<MainThreadTimer>(*this, std::move(entry));
}

bool MainThreadTimers::Start(const std::shared_ptr<Entry>& entry, std::chrono::milliseconds period) {
  std::lock_guard<std::mutex> guard(lock_);
  entry->armed = true;
  ++entry->generation;
  entry->period = period;
  entry->deadline = Clock::now() + period;
  armed_[entry->serial] = entry;
  if (Rearm()) return true;
  // The loop may sleep without a bound: wake it, so that it bounds its
  // sleep by this timer and tries the arming again.
  const uint64_t one = 1;
  if (write(wakeFd_.get(), &one, sizeof one) < 0) {
    // A full counter wakes the loop all the same.
  }
  return false;
}

// The descriptor stays set: at its time RunDue finds nothing due. So a
// stop and a start, as the watchdog's on every sentence, cost no system
// call.
void MainThreadTimers::Stop(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> guard(lock_);
  entry->armed = false;
  ++entry->generation;
  armed_.erase(entry->serial);
}

bool MainThreadTimers::Rearm() {
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& [serial, entry] : armed_) earliest = std::min(earliest, entry->deadline);
  if (earliest >= setFor_) {
    refused_ = false;
    return true;
  }
  // steady_clock is CLOCK_MONOTONIC here; a zero time would disarm.
  itimerspec spec{};
  auto since = std::max<Clock::duration>(earliest.time_since_epoch(), std::chrono::nanoseconds(1));
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  spec.it_value.tv_sec = seconds.count();
  spec.it_value.tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  if (!timerFd_ || setTime_(timerFd_.get(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0) {
    refused_ = true;  // setFor_ stays, so that the next Rearm tries again
    return false;
  }
  setFor_ = earliest;
  refused_ = false;
  return true;
}

int MainThreadTimers::WaitBoundMs() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!refused_ || armed_.empty()) return -1;
  Clock::time_point earliest = Clock::time_point::max();
  for (const auto& [serial, entry] : armed_) earliest = std::min(earliest, entry->deadline);
  auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
  return left <= 0 ? 0 : left > 1000000 ? 1000000 : static_cast<int>(left);
}

int MainThreadTimers::RunDue() {
  uint64_t expirations;
  while (timerFd_ && read(timerFd_.get(), &expirations, sizeof expirations) > 0) {
  }
  while (wakeFd_ && read(wakeFd_.get(), &expirations, sizeof expirations) > 0) {
  }
  std::vector<std::pair<std::shared_ptr<Entry>, uint64_t>> due;
  {
    std::lock_guard<std::mutex> guard(lock_);
    const Clock::time_point now = Clock::now();
    if (setFor_ <= now) setFor_ = Clock::time_point::max();  // it has fired
    for (const auto& [serial, entry] : armed_) {
      if (entry->deadline > now) continue;
      entry->deadline = now + entry->period;  // expiries that piled up arrive as one
      due.emplace_back(entry, entry->generation);
    }
    Rearm();
  }
  int ran = 0;
  for (const auto& [entry, generation] : due) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!entry->armed || entry->generation != generation) continue;
      handler = entry->onExpiry;
    }
    handler();
    ++ran;
  }
  return ran;
}

TimerFactory& TimerFactory::Default() { return MainThreadTimers::Instance(); }

}  // namespace zeltrano
