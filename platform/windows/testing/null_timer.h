#pragma once

#include <functional>
#include <memory>

#include "platform/windows/timer.h"

namespace zeltrano {

// Timers that never expire and cost nothing: a receiver measured in a
// benchmark keeps its link alive and its fix valid.
class NullTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> NewTimer(std::function<void()>) override {
    return std::make_unique<NullTimer>();
  }

 private:
  class NullTimer final : public Timer {
   public:
    bool Start(std::chrono::milliseconds) override { return true; }
    void Stop() override {}
  };
};

}  // namespace zeltrano
