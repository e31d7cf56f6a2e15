#include "ui/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "ui/qt/qt_status_window_face.h"
#include "ui/tests/fake_status_window_host.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::FakeStatusWindowHost;

constexpr uint32_t kRunning = 4;
constexpr uint32_t kStopped = 1;

// Makes the Qt face and keeps its window, so that a test sees what the user
// sees.
struct QtFaceMaker {
  QMainWindow* window = nullptr;

  CMainFrame::FaceMaker Maker() {
    return [this](StatusWindowHost& host, StatusWindowFace::Lines lines) {
      auto face = NewQtStatusWindowFace(host, std::move(lines));
      window = dynamic_cast<QMainWindow*>(face.get());
      return face;
    };
  }
};

// The process's windows, except that every SetTimer is refused, as when the
// kernel refuses the timer.
class TimerRefusingWindows final : public WindowSystem {
 public:
  WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) override {
    return real_.CreateWindow(className, procedure);
  }
  bool DestroyWindow(WindowHandle window) override { return real_.DestroyWindow(window); }
  bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) override {
    return real_.AllowMessageFromOtherUsers(window, message);
  }
  WindowHandle FindWindow(const std::string& className) override { return real_.FindWindow(className); }
  bool IsWindow(WindowHandle window) override { return real_.IsWindow(window); }
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message, std::chrono::milliseconds timeout,
                          LResult* result) override {
    return real_.SendMessageTimeout(window, message, timeout, result);
  }
  bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) override {
    return real_.PostMessage(window, message, wParam, lParam);
  }
  bool SetTimer(WindowHandle, uintptr_t, std::chrono::milliseconds) override {
    ++refusedTimers;
    return false;
  }
  bool KillTimer(WindowHandle window, uintptr_t id) override { return real_.KillTimer(window, id); }
  bool PumpMessages(std::chrono::milliseconds timeout) override { return real_.PumpMessages(timeout); }

  std::atomic<int> refusedTimers = 0;

 private:
  WindowSystem& real_ = WindowSystem::Default();
};

class MainFrameTest : public ::testing::Test {
 protected:
  MainFrameTest() : frame_(host_, WindowSystem::Default(), nullptr, face_.Maker()) {
    host_.status = 1;
    host_.settings.comPort = 3;
    host_.settings.comBaud = 4800;
  }

  // Loads and shows the window and waits until it is on the screen.
  void Show() {
    ASSERT_TRUE(frame_.LoadFrame());
    ASSERT_TRUE(frame_.ShowWindow());
    ASSERT_NE(face_.window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(face_.window));
  }

  // Lets the main thread run its event loop for `span`.
  static void RunFor(std::chrono::milliseconds span) { QTest::qWait(static_cast<int>(span.count())); }

  // The dark pixels of `image` (a picture of the frame) in the client
  // area's rows from `top` to `bottom`.
  int InkInRows(const QImage& image, int top, int bottom) {
    const int clientTop = face_.window->centralWidget()->y();
    int dark = 0;
    for (int y = clientTop + top; y < clientTop + bottom && y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (qGray(image.pixel(x, y)) < 128) ++dark;
      }
    }
    return dark;
  }

  TemporaryRoot root_;
  FakeStatusWindowHost host_;
  QtFaceMaker face_;
  CMainFrame frame_;
};

TEST_F(MainFrameTest, FixedFrameWithCaptionIconAndClass) {
  Show();
  EXPECT_EQ(face_.window->frameGeometry().size(), QSize(600, 190));
  EXPECT_EQ(face_.window->minimumSize(), face_.window->maximumSize());
  EXPECT_EQ(face_.window->windowTitle(), "Zeltrano");
  EXPECT_FALSE(face_.window->windowIcon().pixmap(16, 16).isNull());
  EXPECT_FALSE(face_.window->windowIcon().pixmap(32, 32).isNull());

  const Qt::WindowFlags flags = face_.window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);

  EXPECT_NE(frame_.GetSafeHwnd(), 0u);
  EXPECT_EQ(WindowSystem::Default().FindWindow("GPS:RaRoridOved?"), frame_.GetSafeHwnd());
}

TEST_F(MainFrameTest, MenuDateiCarriesTheTwoCommandsToTheHost) {
  Show();
  const QList<QAction*> menus = face_.window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "&Datei");
  ASSERT_NE(menus[0]->menu(), nullptr);
  const QList<QAction*> items = menus[0]->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "&Einstellungen");
  EXPECT_EQ(items[0]->data().toInt(), 32771);
  EXPECT_EQ(items[1]->text(), "&Beenden");
  EXPECT_EQ(items[1]->data().toInt(), 57665);

  // Each item reaches the host's own handler, once, and "&Beenden" leaves
  // the window as it is.
  items[1]->trigger();
  EXPECT_EQ(host_.commands, (std::vector<int>{57665}));
  items[0]->trigger();
  EXPECT_EQ(host_.commands, (std::vector<int>{57665, 32771}));
  RunFor(100ms);
  EXPECT_TRUE(face_.window->isVisible());
  EXPECT_TRUE(WindowSystem::Default().IsWindow(frame_.GetSafeHwnd()));
}

TEST_F(MainFrameTest, UserCanMinimiseButNotCloseOrResize) {
  Show();
  EXPECT_FALSE(face_.window->close());
  EXPECT_TRUE(face_.window->isVisible());
  const QSize size = face_.window->size();
  face_.window->resize(800, 400);
  EXPECT_EQ(face_.window->size(), size);
  face_.window->showMinimized();
  EXPECT_TRUE(face_.window->windowState() & Qt::WindowMinimized);
  EXPECT_NE(frame_.GetSafeHwnd(), 0u);
}

TEST_F(MainFrameTest, RefreshTimerRepaintsEveryHalfSecondUntilKilled) {
  Show();
  RunFor(200ms);
  const int before = host_.locationCalls;
  std::thread([&] { EXPECT_TRUE(frame_.ArmRefreshTimer()); }).join();
  RunFor(1300ms);
  EXPECT_GE(host_.locationCalls - before, 2);

  std::thread([&] { EXPECT_TRUE(frame_.KillRefreshTimer()); }).join();
  RunFor(100ms);
  const int killed = host_.locationCalls;
  RunFor(700ms);
  EXPECT_EQ(host_.locationCalls, killed);
}

TEST_F(MainFrameTest, StopNoticeClosesTheWindowOnceTheServiceHasStopped) {
  struct Case {
    std::deque<std::optional<uint32_t>> states;
    bool timersRefused;  // the close timer cannot be set: the window closes at once
  } cases[] = {
      {{kStopped}, false},
      {{kRunning, 3, 3, kStopped}, false},
      {{kRunning, std::nullopt, kStopped}, false},  // a failed query keeps the last state
      {{kStopped}, true},
      {{kRunning, 3, kStopped}, true},
  };
  for (const auto& [states, timersRefused] : cases) {
    TemporaryRoot root;
    FakeStatusWindowHost host;
    host.serviceStates = states;
    QtFaceMaker face;
    TimerRefusingWindows refusing;
    WindowSystem& windows = timersRefused ? static_cast<WindowSystem&>(refusing) : WindowSystem::Default();
    CMainFrame frame(host, windows, nullptr, face.Maker());
    ASSERT_TRUE(frame.LoadFrame());
    ASSERT_TRUE(frame.ShowWindow());
    const WindowHandle window = frame.GetSafeHwnd();
    std::thread([&] { EXPECT_TRUE(frame.PostStopNotice()); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !face.window->isVisible(); }, 5000)) << states.size();
    EXPECT_EQ(host.stateQueries, static_cast<int>(states.size()));
    EXPECT_EQ(refusing.refusedTimers, timersRefused ? 1 : 0);
    EXPECT_EQ(frame.GetSafeHwnd(), 0u);
    EXPECT_FALSE(WindowSystem::Default().IsWindow(window));
    EXPECT_FALSE(frame.PostStopNotice());
  }
}

TEST_F(MainFrameTest, StopNoticeLeavesTheWindowOpenWhenTheServiceDoesNotStop) {
  Show();
  host_.serviceStates = {kRunning};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(frame_.PostStopNotice());
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_.stateQueries > 0; }, 5000));
  EXPECT_EQ(host_.stateQueries, 1 + 256);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2560ms);
  RunFor(300ms);
  EXPECT_TRUE(face_.window->isVisible());
  EXPECT_TRUE(WindowSystem::Default().IsWindow(frame_.GetSafeHwnd()));

  // Without an answer from the service manager there is no polling at all.
  host_.serviceStates = {std::nullopt};
  host_.stateQueries = 0;
  ASSERT_TRUE(frame_.PostStopNotice());
  EXPECT_TRUE(QTest::qWaitFor([&] { return host_.stateQueries > 0; }, 5000));
  RunFor(300ms);
  EXPECT_EQ(host_.stateQueries, 1);
  EXPECT_TRUE(face_.window->isVisible());
}

TEST_F(MainFrameTest, OnlyTimer113Closes) {
  Show();
  WindowSystem& windows = WindowSystem::Default();
  for (WParam id : {WParam{0}, WParam{102}, WParam{114}, WParam{999}}) {
    windows.SendMessage(frame_.GetSafeHwnd(), {kWmTimer, id, 0, nullptr});
  }
  RunFor(300ms);
  EXPECT_TRUE(face_.window->isVisible());
  windows.SendMessage(frame_.GetSafeHwnd(), {kWmTimer, 113, 0, nullptr});
  EXPECT_TRUE(QTest::qWaitFor([&] { return !face_.window->isVisible(); }, 5000));
}

// The picture shows the lines at their places: nothing where line 1
// (an empty status text) stands, text where the others stand.
TEST_F(MainFrameTest, ImageShowsTheLinesOnTheWindowColour) {
  Show();
  const std::string path = root_.path() + "/status-window.png";
  ASSERT_TRUE(frame_.SaveImage(path));
  QImage image(QString::fromStdString(path));
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.size(), face_.window->size());

  auto inkInRows = [&](int top, int bottom) { return InkInRows(image, top, bottom); };
  EXPECT_EQ(inkInRows(0, 20), 0);
  EXPECT_EQ(inkInRows(20, 38), 0);  // line 1: empty status text
  for (int line = 1; line < 5; ++line) EXPECT_GT(inkInRows(20 + 20 * line, 38 + 20 * line), 20) << line;
  EXPECT_EQ(inkInRows(120, image.height()), 0);

  EXPECT_FALSE(frame_.SaveImage(root_.path() + "/missing/status-window.png"));
}

// Without a display the window has the face of this process without one:
// the refresh timer stays idle, as nobody sees the window, yet a picture
// shows the lines as they are when it is taken.
TEST_F(MainFrameTest, PictureWithoutDisplayShowsTheLinesOfItsMoment) {
  Show();  // the drawn frame, whose client area the picture shares
  FakeStatusWindowHost host;
  CMainFrame frame(host);
  ASSERT_TRUE(frame.LoadFrame());
  ASSERT_TRUE(frame.ShowWindow());
  std::thread([&] { EXPECT_TRUE(frame.ArmRefreshTimer()); }).join();
  RunFor(700ms);
  EXPECT_EQ(host.locationCalls, 0);
  const std::string path = root_.path() + "/status-window.png";
  ASSERT_TRUE(frame.SaveImage(path));
  EXPECT_EQ(InkInRows(QImage(QString::fromStdString(path)), 20, 38), 0);  // line 1: empty

  host.statusText = "Port erfolgreich ge\xF6" "ffnet.";
  ASSERT_TRUE(frame.SaveImage(path));
  EXPECT_GT(InkInRows(QImage(QString::fromStdString(path)), 20, 38), 20);
  std::thread([&] { EXPECT_TRUE(frame.KillRefreshTimer()); }).join();
}

// The picture can be asked for from another thread; the window's thread
// writes it when it gets to it.
TEST_F(MainFrameTest, PostedPictureIsWrittenByTheWindowsThread) {
  Show();
  const std::string path = root_.path() + "/posted.png";
  std::thread([&] { EXPECT_TRUE(frame_.PostSaveImage(path)); }).join();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QImage(QString::fromStdString(path)).isNull(); }, 5000));
}

// A picture that cannot be written is said on the service's output, with
// the reason; the window goes on.
TEST_F(MainFrameTest, APictureThatCannotBeWrittenIsSaid) {
  Show();
  const std::string path = root_.path() + "/missing/status-window.png";
  ::testing::internal::CaptureStdout();
  std::thread([&] { EXPECT_TRUE(frame_.PostSaveImage(path)); }).join();
  // Handled here and now; the posted notice then finds nothing to do.
  EXPECT_EQ(WindowSystem::Default().SendMessage(frame_.GetSafeHwnd(), {CMainFrame::kSaveImageNotice, 0, 0, nullptr}),
            0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Status window picture '" + path + "': writing failed: No such file or directory.\n");
}

// A thread that waits for the picture gets the write's result from the
// window's thread: success, or the code of the failure.
TEST_F(MainFrameTest, AWaitedForPictureGivesTheResultOfItsWrite) {
  Show();
  const struct {
    const char* name;
    uint32_t error;
  } cases[] = {
      {"/waited.png", kErrorSuccess},
      {"/missing/waited.png", kErrorFileNotFound},
  };
  for (const auto& c : cases) {
    const std::string path = root_.path() + c.name;
    std::future<uint32_t> result =
        std::async(std::launch::async, [&] { return frame_.SaveImageAndWait(path, 10s); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.wait_for(0s) == std::future_status::ready; }, 10000));
    EXPECT_EQ(result.get(), c.error) << c.name;
  }
  EXPECT_FALSE(QImage(QString::fromStdString(root_.path() + "/waited.png")).isNull());
}

// A window's thread that does not get to the picture in time fails the
// wait; it writes the picture when it does get to it.
TEST_F(MainFrameTest, AWaitForAPictureThatTheWindowsThreadDoesNotAnswerEnds) {
  Show();
  const std::string path = root_.path() + "/late.png";
  uint32_t error = kErrorSuccess;
  // This thread, the window's, waits for the other meanwhile.
  std::thread([&] { error = frame_.SaveImageAndWait(path, 100ms); }).join();
  EXPECT_EQ(error, kErrorServiceRequestTimeout);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QImage(QString::fromStdString(path)).isNull(); }, 5000));
}

}  // namespace
}  // namespace zeltrano
