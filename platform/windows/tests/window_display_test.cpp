// The windows of a program whose display cannot be opened: they go to the
// offscreen form and still answer messages.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "platform/base/testing/temporary_root.h"
#include "platform/windows/gui_platform.h"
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

}  // namespace
}  // namespace zeltrano
