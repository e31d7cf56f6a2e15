#include <map>
#include <memory>
#include <mutex>

#include "platform/windows/timer.h"
#include "platform/windows/window_system.h"

namespace zeltrano {
namespace {

// The main-thread timers of the Windows build: window timers of one hidden
// window of the main thread, whose expiries the main thread's message loop
// hands to the timers' handlers.
class WindowTimers final : public TimerFactory, private WindowProcedure {
 public:
  WindowTimers() : window_(WindowSystem::Default().CreateWindow("ZeltranoMainThreadTimers", *this)) {}

  std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) override {
    std::lock_guard<std::mutex> guard(lock_);
    const uintptr_t id = ++lastId_;
    handlers_[id] = std::make_shared<std::function<void()>>(std::move(onExpiry));
    return std::make_unique<WindowTimer>(*this, id);
  }

 private:
  class WindowTimer final : public Timer {
   public:
    WindowTimer(WindowTimers& owner, uintptr_t id) : owner_(owner), id_(id) {}
    ~WindowTimer() override {
      Stop();
      std::lock_guard<std::mutex> guard(owner_.lock_);
      owner_.handlers_.erase(id_);
    }
    bool Start(std::chrono::milliseconds period) override {
      return owner_.window_ != 0 && WindowSystem::Default().SetTimer(owner_.window_, id_, period);
    }
    void Stop() override {
      if (owner_.window_ != 0) WindowSystem::Default().KillTimer(owner_.window_, id_);
    }

   private:
    WindowTimers& owner_;
    uintptr_t id_;
  };

  LResult WindowProc(WindowHandle, const WindowMessage& message) override {
    if (message.message != kWmTimer) return 0;
    std::shared_ptr<std::function<void()>> handler;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = handlers_.find(static_cast<uintptr_t>(message.wParam));
      if (found == handlers_.end()) return 0;
      handler = found->second;
    }
    (*handler)();
    return 0;
  }

  const WindowHandle window_;
  std::mutex lock_;
  uintptr_t lastId_ = 0;
  std::map<uintptr_t, std::shared_ptr<std::function<void()>>> handlers_;
};

}  // namespace

// The first call comes from the main thread, which owns the timers' window
// from then on.
TimerFactory& TimerFactory::Default() {
  static WindowTimers* timers = new WindowTimers();  // outlives every timer
  return *timers;
}

}  // namespace zeltrano
