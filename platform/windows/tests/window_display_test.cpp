// The windows of a program that serves them in Qt's event loop: with a
// display that cannot be opened they go to the offscreen form and still
// answer messages, and a window timer whose arming is refused still
// expires.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/timerfd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/windows/gui_platform.h"
#include "platform/windows/posix/posix_window_system.h"
#include "platform/windows/qt_event_loop.h"
#include "platform/windows/tests/window_test_support.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::PeerProcess;
using testing::PeerValue;

// A display number with no X server behind it on this machine.
std::string UnusedDisplay() {
  for (int number = 187;; ++number) {
    struct stat info {};
    if (stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &info) != 0) return ":" + std::to_string(number);
  }
}

TEST(WindowDisplayTest, ADisplayThatCannotBeOpenedLeavesTheWindowsOffscreen) {
  TemporaryRoot root;
  const struct {
    const char* what;
    std::vector<std::string> environment;
  } cases[] = {
      {"stale X display", {"ZELTRANO_TEST_DISPLAY=" + UnusedDisplay()}},
      {"stale Wayland display", {"ZELTRANO_TEST_DISPLAY=" + UnusedDisplay(), "ZELTRANO_TEST_WAYLAND=zeltrano-none-0"}},
  };
  for (const auto& c : cases) {
    PeerProcess peer("WindowDisplayPeer.DISABLED_ShowAndAnswer", c.environment);
    ASSERT_TRUE(peer.started());
    const std::string output = peer.Output();
    EXPECT_TRUE(peer.ExitedNormally()) << c.what << output;
    EXPECT_EQ(PeerValue(output, "platform"), "offscreen") << c.what << output;
    EXPECT_EQ(PeerValue(output, "answered"), "1 42") << c.what << output;
  }
}

// The peer of the test above: the program's own start with DISPLAY (and
// WAYLAND_DISPLAY) naming nothing that answers, and no platform chosen.
TEST(WindowDisplayPeer, DISABLED_ShowAndAnswer) {
  const char* display = std::getenv("ZELTRANO_TEST_DISPLAY");
  if (display == nullptr) GTEST_SKIP();
  unsetenv("QT_QPA_PLATFORM");
  setenv("DISPLAY", display, 1);
  if (const char* wayland = std::getenv("ZELTRANO_TEST_WAYLAND")) {
    setenv("WAYLAND_DISPLAY", wayland, 1);
  } else {
    unsetenv("WAYLAND_DISPLAY");
  }
  ChooseGuiPlatform();
  int argc = 1;
  char name[] = "zeltrano";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  ServeMainThreadInQtEventLoop();
  QWidget widget;
  widget.show();

  testing::FunctionProcedure procedure([](WindowHandle, const WindowMessage& message) -> LResult {
    return static_cast<LResult>(message.wParam);
  });
  WindowSystem& windows = WindowSystem::Default();
  const WindowHandle window = windows.CreateWindow("DisplayTest", procedure);
  ASSERT_NE(window, 0u);
  auto answer = std::async(std::launch::async, [window] {
    LResult result = 0;
    bool sent = WindowSystem::Default().SendMessageTimeout(window, {kWmUser, 42, 0, nullptr}, 10s, &result);
    QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    return std::to_string(sent ? 1 : 0) + " " + std::to_string(result);
  });
  app.exec();
  windows.DestroyWindow(window);
  std::printf("\nplatform=%s\nanswered=%s\n", QGuiApplication::platformName().toStdString().c_str(),
              answer.get().c_str());
  std::fflush(stdout);
}

TEST(WindowDisplayTest, QtsLoopBringsARefusedWindowTimerAllTheSame) {
  TemporaryRoot root;
  PeerProcess peer("WindowDisplayPeer.DISABLED_RefusedTimer", {"ZELTRANO_TEST_REFUSED_TIMER=1"});
  ASSERT_TRUE(peer.started());
  const std::string output = peer.Output();
  EXPECT_TRUE(peer.ExitedNormally()) << output;
  EXPECT_EQ(PeerValue(output, "expired"), "3 times") << output;
}

int RefuseSetTime(int, int, const itimerspec*, itimerspec*) {
  errno = ENOMEM;
  return -1;
}

// The peer of the test above: Qt's loop sleeps without a bound while
// nothing reaches the window queue's descriptor.
TEST(WindowDisplayPeer, DISABLED_RefusedTimer) {
  if (std::getenv("ZELTRANO_TEST_REFUSED_TIMER") == nullptr) GTEST_SKIP();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "zeltrano";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  ServeMainThreadInQtEventLoop();
  int expiries = 0;
  testing::FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message == kWmTimer && message.wParam == 101 && ++expiries == 3) QCoreApplication::quit();
    return 0;
  });
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  const WindowHandle window = windows.CreateWindow("RefusedInQt", procedure);
  ASSERT_NE(window, 0u);
  windows.SetTimerSetTime(&RefuseSetTime);
  EXPECT_FALSE(windows.SetTimer(window, 101, 30ms));
  QTimer::singleShot(10s, &app, [] { QCoreApplication::quit(); });  // a fault fails, never hangs
  app.exec();
  windows.SetTimerSetTime(&timerfd_settime);
  windows.DestroyWindow(window);
  std::printf("\nexpired=%d times\n", std::min(expiries, 3));
  std::fflush(stdout);
}

}  // namespace
}  // namespace zeltrano
