#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

#include "platform/posix/posix_window_system.h"
#include "platform/window_system.h"

namespace zeltrano {
namespace {

// The socket windows, served by the Qt event loop of the thread that
// creates them: a notifier watches the thread's message queue and
// dispatches whatever arrives, including inside modal loops.
class QtWindowSystem final : public WindowSystem {
 public:
  WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) override {
    WindowHandle window = windows().CreateWindow(className, procedure);
    if (window != 0) WatchThreadQueue();
    return window;
  }
  bool DestroyWindow(WindowHandle window) override { return windows().DestroyWindow(window); }
  bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) override {
    return windows().AllowMessageFromOtherUsers(window, message);
  }
  WindowHandle FindWindow(const std::string& className) override { return windows().FindWindow(className); }
  bool IsWindow(WindowHandle window) override { return windows().IsWindow(window); }
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                          std::chrono::milliseconds timeout, LResult* result) override {
    return windows().SendMessageTimeout(window, message, timeout, result);
  }
  bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) override {
    return windows().PostMessage(window, message, wParam, lParam);
  }
  bool SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) override {
    return windows().SetTimer(window, id, period);
  }
  bool KillTimer(WindowHandle window, uintptr_t id) override { return windows().KillTimer(window, id); }

 private:
  static PosixWindowSystem& windows() { return PosixWindowSystem::Instance(); }

  // Once per thread with an event loop; the notifier lives as long as the
  // thread's QThread object.
  static void WatchThreadQueue() {
    thread_local QPointer<QSocketNotifier> notifier;
    if (notifier || QCoreApplication::instance() == nullptr) return;
    int fd = windows().ThreadQueueDescriptor();
    if (fd < 0) return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(QThread::currentThread(), &QThread::finished, notifier.data(), &QObject::deleteLater);
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      notifier->setParent(QCoreApplication::instance());
    }
    QObject::connect(notifier.data(), &QSocketNotifier::activated, [] { windows().DispatchMessages(); });
  }
};

}  // namespace

WindowSystem& WindowSystem::Default() {
  static QtWindowSystem system;
  return system;
}

}  // namespace zeltrano
