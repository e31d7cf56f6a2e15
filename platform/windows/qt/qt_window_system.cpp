#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "platform/windows/posix/posix_window_system.h"
#include "platform/windows/window_system.h"

namespace zeltrano {
namespace {

// The socket windows, served by the Qt event loop of the thread that
// creates them: a notifier watches the thread's message queue and
// dispatches whatever arrives, including inside modal loops.
//
// While the main thread waits in a send, its event loop keeps running for
// everything but input and window messages: Qt's timers (the receiver's
// watchdog among them) and queued calls go on, so that no client that
// delays its answer holds them up.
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
  bool PumpMessages(std::chrono::milliseconds timeout) override { return windows().PumpMessages(timeout); }

 private:
  static PosixWindowSystem& windows() { return PosixWindowSystem::Instance(); }

  // The notifier of the calling thread's message queue; it lives as long
  // as the thread's QThread object.
  static QPointer<QSocketNotifier>& QueueNotifier() {
    thread_local QPointer<QSocketNotifier> notifier;
    return notifier;
  }

  // Once per thread with an event loop.
  static void WatchThreadQueue() {
    QPointer<QSocketNotifier>& notifier = QueueNotifier();
    if (notifier || QCoreApplication::instance() == nullptr) return;
    int fd = windows().ThreadQueueDescriptor();
    if (fd < 0) return;
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(QThread::currentThread(), &QThread::finished, notifier.data(), &QObject::deleteLater);
    QObject::connect(notifier.data(), &QSocketNotifier::activated, [] { windows().DispatchMessages(); });
    if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
      notifier->setParent(QCoreApplication::instance());
      windows().SetThreadSendWait(WaitInEventLoop);
    }
  }

  // Waits for `fd` in a nested event loop that leaves input and the
  // thread's window messages alone: those wait, as in a Win32 send.
  static void WaitInEventLoop(int fd, int timeoutMs) {
    QEventLoop loop;
    QSocketNotifier ready(fd, QSocketNotifier::Read);
    QObject::connect(&ready, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeoutMs >= 0) limit.start(timeoutMs);
    QPointer<QSocketNotifier> queue = QueueNotifier();
    const bool queueWatched = queue && queue->isEnabled();
    if (queueWatched) queue->setEnabled(false);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (queueWatched && queue) queue->setEnabled(true);
  }
};

}  // namespace

WindowSystem& WindowSystem::Default() {
  static QtWindowSystem system;
  return system;
}

}  // namespace zeltrano
