#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/windows/timer.h"

namespace zeltrano {

// Timers that expire only when a test says so. The factory keeps a log of
// every Start and Stop in the order they happened.
class ManualTimerFactory final : public TimerFactory {
 public:
  struct Call {
    int timer;  // index of the timer in creation order
    bool start;
    std::chrono::milliseconds period;
  };

  std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto state = std::make_shared<State>();
    state->onExpiry = std::move(onExpiry);
    states_.push_back(state);
    return std::make_unique<ManualTimer>(this, static_cast<int>(states_.size()) - 1);
  }

  // The next `count` Starts are refused, as a system that cannot arm the
  // timer refuses them: they return false and leave the timer stopped.
  void RefuseStarts(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    refusals_ = count;
  }

  // Runs the expiry of timer `index` if it is running; true when it ran.
  bool Fire(int index = 0) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (!states_.at(static_cast<size_t>(index))->running) return false;
      handler = states_[static_cast<size_t>(index)]->onExpiry;
    }
    handler();
    return true;
  }

  bool Running(int index = 0) {
    std::lock_guard<std::mutex> guard(lock_);
    return states_.at(static_cast<size_t>(index))->running;
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

  void ClearCalls() {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.clear();
  }

 private:
  struct State {
    std::function<void()> onExpiry;
    bool running = false;
  };

  class ManualTimer final : public Timer {
   public:
    ManualTimer(ManualTimerFactory* factory, int index) : factory_(factory), index_(index) {}
    bool Start(std::chrono::milliseconds period) override { return factory_->Record(index_, true, period); }
    void Stop() override { factory_->Record(index_, false, {}); }

   private:
    ManualTimerFactory* factory_;
    int index_;
  };

  // False for a refused Start.
  bool Record(int index, bool start, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> guard(lock_);
    const bool refused = start && refusals_ > 0;
    if (refused) --refusals_;
    states_[static_cast<size_t>(index)]->running = start && !refused;
    calls_.push_back({index, start, period});
    return !refused;
  }

  std::mutex lock_;
  std::vector<std::shared_ptr<State>> states_;
  std::vector<Call> calls_;
  int refusals_ = 0;
};

}  // namespace zeltrano
