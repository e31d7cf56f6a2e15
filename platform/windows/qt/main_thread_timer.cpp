#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <mutex>

#include "platform/windows/timer.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// Shared between the Timer object and the calls it posts to the main
// thread, so that a posted call that runs after the Timer is gone finds
// `destroyed` and does nothing.
struct TimerState {
  std::mutex lock;
  std::function<void()> onExpiry;
  bool armed = false;
  bool scheduled = false;  // a main-thread call or QTimer is on its way
  bool destroyed = false;
  Clock::duration period{};
  Clock::time_point deadline{};
  QTimer* qtimer = nullptr;  // created, used and deleted on the main thread
};

int MillisecondsUntil(Clock::time_point deadline) {
  auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return remaining < 0 ? 0 : static_cast<int>(remaining);
}

void Fire(const std::shared_ptr<TimerState>& state);

// Main thread, `state->lock` held: let the QTimer fire at the deadline.
void ArmQTimer(const std::shared_ptr<TimerState>& state) {
  if (state->qtimer == nullptr) {
    state->qtimer = new QTimer();
    state->qtimer->setSingleShot(true);
    state->qtimer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<TimerState> weak = state;
    QObject::connect(state->qtimer, &QTimer::timeout, [weak] {
      if (auto locked = weak.lock()) Fire(locked);
    });
  }
  state->qtimer->start(MillisecondsUntil(state->deadline));
}

// Main thread: the QTimer ran out. A restart may have moved the deadline
// since, and a stop may have disarmed the timer.
void Fire(const std::shared_ptr<TimerState>& state) {
  std::unique_lock<std::mutex> guard(state->lock);
  if (state->destroyed || !state->armed) {
    state->scheduled = false;
    return;
  }
  if (Clock::now() < state->deadline) {
    ArmQTimer(state);
    return;
  }
  state->deadline = Clock::now() + state->period;
  std::function<void()> handler = state->onExpiry;
  guard.unlock();
  handler();
  guard.lock();
  if (!state->destroyed && state->armed) {
    ArmQTimer(state);
  } else {
    state->scheduled = false;
  }
}

class MainThreadTimer final : public Timer {
 public:
  explicit MainThreadTimer(std::function<void()> onExpiry) : state_(std::make_shared<TimerState>()) {
    state_->onExpiry = std::move(onExpiry);
  }

  ~MainThreadTimer() override {
    QTimer* qtimer;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->destroyed = true;
      state_->armed = false;
      qtimer = state_->qtimer;
      state_->qtimer = nullptr;
    }
    if (qtimer == nullptr) return;
    if (QCoreApplication::instance() == nullptr ||
        QThread::currentThread() == qtimer->thread()) {
      delete qtimer;
    } else {
      qtimer->deleteLater();
    }
  }

  void Start(std::chrono::milliseconds period) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->armed = true;
    state_->period = period;
    state_->deadline = Clock::now() + period;
    if (state_->scheduled) return;  // the pending call looks at the new deadline
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    state_->scheduled = true;
    std::shared_ptr<TimerState> state = state_;
    QMetaObject::invokeMethod(app, [state] {
      std::lock_guard<std::mutex> inner(state->lock);
      if (state->destroyed || !state->armed) {
        state->scheduled = false;
        return;
      }
      ArmQTimer(state);
    }, Qt::QueuedConnection);
  }

  void Stop() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->armed = false;
  }

 private:
  std::shared_ptr<TimerState> state_;
};

class MainThreadTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> NewTimer(std::function<void()> onExpiry) override {
    return std::make_unique<MainThreadTimer>(std::move(onExpiry));
  }
};

}  // namespace

TimerFactory& TimerFactory::Default() {
  static MainThreadTimerFactory factory;
  return factory;
}

}  // namespace zeltrano
