#include "platform/windows/qt_event_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include "platform/windows/posix/main_thread_timers.h"
#include "platform/windows/posix/posix_window_system.h"

namespace zeltrano {
namespace {

PosixWindowSystem& Windows() { return PosixWindowSystem::Instance(); }

// The notifier of the calling thread's window queue; it lives as long as
// the application.
QPointer<QSocketNotifier>& QueueNotifier() {
  thread_local QPointer<QSocketNotifier> notifier;
  return notifier;
}

// Waits for `fd` in a nested event loop that leaves input and the thread's
// window messages alone: those wait, as in a Win32 send. The main-thread
// timers and Qt's own work go on.
void WaitInEventLoop(int fd, int timeoutMs) {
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

// Runs the due main-thread timers; where their descriptor could not be set,
// comes back by their own bound, until it can.
void RunDueTimers() {
  MainThreadTimers& timers = MainThreadTimers::Instance();
  timers.RunDue();
  const int bound = timers.WaitBoundMs();
  if (bound >= 0) QTimer::singleShot(bound, Qt::PreciseTimer, QCoreApplication::instance(), &RunDueTimers);
}

// Handles the window messages; where a window timer could not be armed,
// comes back by its bound, until it can.
void DispatchWindowMessages() {
  thread_local bool comingBack = false;
  Windows().DispatchMessages();
  const int bound = Windows().WaitBoundMs();
  if (bound < 0 || comingBack) return;
  comingBack = true;
  QTimer::singleShot(bound, Qt::PreciseTimer, QCoreApplication::instance(), [] {
    comingBack = false;
    DispatchWindowMessages();
  });
}

}  // namespace

void ServeMainThreadInQtEventLoop() {
  QPointer<QSocketNotifier>& notifier = QueueNotifier();
  QCoreApplication* app = QCoreApplication::instance();
  if (notifier || app == nullptr) return;
  const int queueFd = Windows().ThreadQueueDescriptor();
  if (queueFd < 0) return;
  notifier = new QSocketNotifier(queueFd, QSocketNotifier::Read, app);
  QObject::connect(notifier.data(), &QSocketNotifier::activated, [] { DispatchWindowMessages(); });
  const int timersFd = MainThreadTimers::Instance().Descriptor();
  if (timersFd >= 0) {
    auto* timers = new QSocketNotifier(timersFd, QSocketNotifier::Read, app);
    QObject::connect(timers, &QSocketNotifier::activated, [] { RunDueTimers(); });
  }
  Windows().SetThreadSendWait(WaitInEventLoop);
}

}  // namespace zeltrano
