/*
 * Gives a test a window served by a thread of its own. The constructor wraps the given function so
 * that kQuit is taken out first, starts the thread and waits for the window's handle. The thread
 * pumps messages until done_ is set or the window is gone, and the destructor posts kQuit and
 * joins it.
 */
#pragma once

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/windows/window_system.h"

namespace zeltrano::testing {

using Procedure = std::function<LResult(WindowHandle, const WindowMessage&)>;

// A window procedure made of a function.
class FunctionProcedure final : public WindowProcedure {
 public:
  explicit FunctionProcedure(Procedure procedure) : procedure_(std::move(procedure)) {}
  LResult WindowProc(WindowHandle window, const WindowMessage& message) override {
    return procedure_(window, message);
  }

 private:
  Procedure procedure_;
};

// A thread that creates a window of `className` on the process's window
// system and serves it until the object is destroyed.
class WindowThread {
 public:
  static constexpr uint32_t kQuit = kWmUser + 0x3FF;

  WindowThread(const std::string& className, Procedure procedure)
      : procedure_([this, procedure](WindowHandle window, const WindowMessage& message) -> LResult {
          if (message.message == kQuit) {
            done_ = true;
            return 0;
          }
          return procedure(window, message);
        }) {
    std::promise<WindowHandle> created;
    std::future<WindowHandle> handle = created.get_future();
    thread_ = std::thread([this, className, &created] {
      WindowSystem& windows = WindowSystem::Default();
      WindowHandle window = windows.CreateWindow(className, procedure_);
      created.set_value(window);
      if (window == 0) return;
      while (!done_ && windows.IsWindow(window)) windows.PumpMessages(WindowSystem::kInfinite);
      windows.DestroyWindow(window);
    });
    // Blocks until the thread has tried to create the window, so handle_ is settled before the
    // constructor returns; it is 0 when creation failed.
    handle_ = handle.get();
  }

  ~WindowThread() {
    // After a failed creation there is no window to post to and the thread has already left its
    // function, so the join alone is enough.
    if (handle_ != 0) WindowSystem::Default().PostMessage(handle_, kQuit, 0, 0);
    thread_.join();
  }

  WindowHandle handle() const { return handle_; }
  std::thread::id id() const { return thread_.get_id(); }

 private:
  FunctionProcedure procedure_;
  bool done_ = false;  // window thread only
  std::thread thread_;
  WindowHandle handle_ = 0;
};

}  // namespace zeltrano::testing
