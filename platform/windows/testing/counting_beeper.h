#pragma once

#include <atomic>

#include "platform/windows/beeper.h"

namespace zeltrano {

// Counts beeps instead of making them.
class CountingBeeper final : public Beeper {
 public:
  void Beep() override { ++count; }
  std::atomic<int> count{0};
};

}  // namespace zeltrano
