#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/window_system.h"

namespace zeltrano {

// The windows of this process on Unix sequenced-packet sockets, in plain
// C++: each window listens on <runtime>/windows/<handle>, a message is one
// connection that carries one request and, for a send, one reply.
//
// Each thread that owns windows has a message queue. A thread handles what
// reaches its windows in three ways: while it waits in SendMessageTimeout
// it handles sends (not posted messages or timers, as Win32 does); in
// PumpMessages it waits for and handles everything; an event loop may watch
// ThreadQueueDescriptor() and call DispatchMessages when it polls readable.
class PosixWindowSystem final : public WindowSystem {
 public:
  // The one instance of the process.
  static PosixWindowSystem& Instance();

  WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) override;
  bool DestroyWindow(WindowHandle window) override;
  bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) override;
  WindowHandle FindWindow(const std::string& className) override;
  bool IsWindow(WindowHandle window) override;
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                          std::chrono::milliseconds timeout, LResult* result) override;
  bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) override;
  bool SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) override;
  bool KillTimer(WindowHandle window, uintptr_t id) override;

  // Waits until something reaches the calling thread's windows or `timeout`
  // has passed (kInfinite: no bound), then handles all that is ready. True
  // when anything was handled.
  bool PumpMessages(std::chrono::milliseconds timeout);

  // Handles what is ready for the calling thread's windows without
  // waiting; returns the number of messages handled.
  int DispatchMessages();

  // A descriptor of the calling thread's message queue that polls readable
  // while something waits to be dispatched; -1 when the queue cannot be
  // made. Valid for the thread's lifetime.
  int ThreadQueueDescriptor();

  struct Window;
  struct ThreadQueue;

 private:
  PosixWindowSystem() = default;

  std::shared_ptr<Window> FindLocal(WindowHandle window);
  bool SendToEndpoint(WindowHandle window, const WindowMessage& message, bool posted,
                      std::chrono::milliseconds timeout, LResult* result);
  int DispatchSent(ThreadQueue& queue);
  int DispatchSource(ThreadQueue& queue, int fd);
  int AcceptConnections(ThreadQueue& queue, int listenFd, WindowHandle window);
  int ServeWaitingConnection(ThreadQueue& queue, int fd, WindowHandle window);
  int ServeConnection(ThreadQueue& queue, int fd, WindowHandle window);
  int DispatchPosted(ThreadQueue& queue);
  int DispatchTimer(ThreadQueue& queue, int fd, WindowHandle window, uintptr_t id);

  std::mutex lock_;  // guards windows_, nextSerial_ and every Window's filter and timers
  std::unordered_map<WindowHandle, std::shared_ptr<Window>> windows_;
  uint32_t nextSerial_ = 0;
};

}  // namespace zeltrano
