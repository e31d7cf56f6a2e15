#pragma once

#include <condition_variable>
#include <mutex>

namespace zeltrano {

// An auto-reset event: one Set releases one Wait. A Set that finds no
// waiter stays pending, and the next Wait returns at once and clears it.
class AutoResetEvent {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      signalled_ = true;
    }
    cv_.notify_one();
  }

  // Sleeps until the event is set, then clears it.
  void Wait() {
    std::unique_lock<std::mutex> guard(lock_);
    cv_.wait(guard, [this] { return signalled_; });
    signalled_ = false;
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool signalled_ = false;
};

}  // namespace zeltrano
