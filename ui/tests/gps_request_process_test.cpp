// The location request between processes: client programs (this test
// binary run again as a peer, in plain C++ without Qt) ask the status window
// of this process, which the Qt event loop serves.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/windows/posix/posix_window_system.h"
#include "platform/windows/tests/window_test_support.h"
#include "platform/windows/timer.h"
#include "ui/gps_request.h"
#include "ui/main_frame.h"
#include "ui/tests/fake_status_window_host.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::FakeStatusWindowHost;
using testing::PeerProcess;
using testing::PeerValue;

std::string Hex(const uint8_t* bytes, size_t size) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

class GpsRequestProcessTest : public ::testing::Test {
 protected:
  GpsRequestProcessTest() : frame_(host_) {
    host_.status = 1;
    host_.location.longitude = 11.5;
    host_.location.latitude = 48.1;
    host_.location.gpsTime = SystemTime{2024, 3, 1, 25, 13, 5, 9, 0};
    host_.location.positionAge = 2;
    host_.location.fixCount = 42;
    host_.logOpen = true;
  }

  void SetUp() override { ASSERT_TRUE(frame_.LoadFrame()); }

  // Runs a client peer in `mode` while this thread serves the window, and
  // returns what the peer printed.
  std::string RunClient(const std::string& mode) {
    PeerProcess peer("GpsRequestClient.DISABLED_Ask", {"ZELTRANO_TEST_CLIENT=" + mode});
    EXPECT_TRUE(peer.started());
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.Finished(); }, 30000)) << mode;
    std::string output = peer.Output();
    EXPECT_TRUE(peer.ExitedNormally()) << mode << output;
    return output;
  }

  std::string ExpectedRecord() const {
    LocationWire wire = PackLocationRecord(host_.location, 0);
    return Hex(wire.data(), wire.size());
  }

  TemporaryRoot root_;
  FakeStatusWindowHost host_;
  CMainFrame frame_;
};

TEST_F(GpsRequestProcessTest, AcknowledgingClientGetsTheRecordAndTheStatus) {
  for (int32_t status : {1, 2, 3}) {
    host_.status = status;
    host_.log.clear();
    std::string output = RunClient("acknowledge");
    EXPECT_EQ(PeerValue(output, "result"), std::to_string(status)) << output;
    EXPECT_EQ(PeerValue(output, "dwData"), "45054");
    EXPECT_EQ(PeerValue(output, "from"), std::to_string(frame_.GetSafeHwnd()));
    EXPECT_EQ(PeerValue(output, "record"), ExpectedRecord());

    const std::string client = PeerValue(output, "client");
    ASSERT_EQ(host_.log.size(), 4u) << output;
    EXPECT_EQ(host_.log[0], "\r\nOnGpsRequest: wParam = " + client + ", isWnd = 1, lParam = 7");
    EXPECT_EQ(host_.log[1], "\r\nOnGpsRequest: Before GetLocation");
    EXPECT_EQ(host_.log[2], "\r\nOnGpsRequest: Before Send WM_COPYDATA dwData = 45054");
    EXPECT_EQ(host_.log[3], "\r\nOnGpsRequest: SendMessage Status = " + std::to_string(status));
  }
}

TEST_F(GpsRequestProcessTest, ClientThatAnswersOtherwiseGetsTheRecordAndZero) {
  std::string output = RunClient("answer-1");
  EXPECT_EQ(PeerValue(output, "result"), "0") << output;
  EXPECT_EQ(PeerValue(output, "record"), ExpectedRecord());
  ASSERT_EQ(host_.log.size(), 4u);
  EXPECT_EQ(host_.log[3], "\r\nOnGpsRequest: SendMessage Status = 0");
}

TEST_F(GpsRequestProcessTest, NoClientWindowMeansNoReply) {
  for (const char* mode : {"wparam-0", "wparam-stale", "wparam-random"}) {
    host_.log.clear();
    std::string output = RunClient(mode);
    EXPECT_EQ(PeerValue(output, "result"), "0") << mode << output;
    EXPECT_EQ(PeerValue(output, "record"), "none") << mode;
    ASSERT_EQ(host_.log.size(), 1u) << mode;
    EXPECT_NE(host_.log[0].find(", isWnd = 0, lParam = 7"), std::string::npos) << host_.log[0];
  }
}

// One client takes its reply and never answers; while the window waits
// for it, another client of the same process asks and is served. The
// first gets 0 once the bound has passed.
TEST_F(GpsRequestProcessTest, ClientThatNeverAnswersDoesNotHoldTheWindow) {
  std::string output = RunClient("stall-then-ask");
  EXPECT_EQ(PeerValue(output, "stalled"), "0") << output;
  EXPECT_EQ(PeerValue(output, "result"), "1") << output;
  EXPECT_EQ(PeerValue(output, "record"), ExpectedRecord());
  const std::string statuses = [&] {
    std::string all;
    for (const std::string& text : host_.log) {
      if (text.find("SendMessage Status") != std::string::npos) all += text.substr(text.size() - 1);
    }
    return all;
  }();
  EXPECT_EQ(statuses, "10");  // the nested request ends first
}

TEST_F(GpsRequestProcessTest, ClientThatEndsDuringTheReplyLeavesTheWindowServing) {
  PeerProcess peer("GpsRequestClient.DISABLED_Ask", {"ZELTRANO_TEST_CLIENT=exit-in-reply"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Finished(); }, 30000));
  ASSERT_FALSE(host_.log.empty());
  EXPECT_EQ(host_.log.back(), "\r\nOnGpsRequest: SendMessage Status = 0");

  std::string output = RunClient("acknowledge");
  EXPECT_EQ(PeerValue(output, "result"), "1") << output;
}

// Clients of another user that name windows which never answer: the
// requests take turns, and the main thread's own work goes on meanwhile.
class HostileClientTest : public GpsRequestProcessTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }

  // A client peer in `mode`, run as the user "nobody", that has begun.
  std::unique_ptr<PeerProcess> StartAttacker(const std::string& mode) {
    auto peer = std::make_unique<PeerProcess>(
        "GpsRequestClient.DISABLED_Ask",
        std::vector<std::string>{"ZELTRANO_TEST_CLIENT=" + mode, "ZELTRANO_TEST_AS_NOBODY=1"});
    EXPECT_TRUE(peer->started());
    EXPECT_TRUE(QTest::qWaitFor([&] { return host_.locationCalls > 0; }, 20000)) << mode;
    return peer;
  }
};

// The receiver's watchdog is a main-thread timer: it expires on time while
// requests of another user wait for client windows that never answer, one
// sender or twenty; the event loop gets the thread back between them, and
// a client of the window's own account is answered meanwhile.
TEST_F(HostileClientTest, MainThreadTimersKeepTimeWhileOtherUsersRequestsWait) {
  ASSERT_TRUE(frame_.LoadFrame());
  for (const char* mode : {"starve-1", "starve-20"}) {
    host_.locationCalls = 0;
    auto attacker = StartAttacker(mode);
    using Clock = std::chrono::steady_clock;
    Clock::time_point firedAt{};
    std::unique_ptr<Timer> watchdog = TimerFactory::Default().NewTimer([&] {
      if (firedAt == Clock::time_point{}) firedAt = Clock::now();
    });
    const Clock::time_point start = Clock::now();
    watchdog->Start(300ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return firedAt != Clock::time_point{}; }, 30000)) << mode;
    watchdog->Stop();
    EXPECT_LT(firedAt - start, 300ms + 1s) << mode;
    // The event loop itself, which takes the user's input, has had the
    // thread back too.
    EXPECT_LT(Clock::now() - start, 300ms + 2s) << mode;

    std::string output = RunClient("acknowledge");
    EXPECT_EQ(PeerValue(output, "result"), "1") << mode << output;
  }
}

// Requests that another user posts or sends hold up the stop notice and
// the close timer for a short share at most: the window closes soon after
// the service has stopped.
TEST_F(HostileClientTest, RequestsOfAnotherUserDoNotDelayTheStop) {
  for (const char* mode : {"post", "starve-20"}) {
    CMainFrame frame(host_);
    ASSERT_TRUE(frame.LoadFrame());
    host_.locationCalls = 0;
    auto attacker = StartAttacker(mode);
    host_.serviceStates = {CMainFrame::kServiceStopped};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(frame.PostStopNotice());
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.GetSafeHwnd() == 0; }, 30000)) << mode;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << mode;
  }
}

// The client side of the tests above, run as a separate process. It finds
// the status window by its class and asks in the way that
// ZELTRANO_TEST_CLIENT names.
TEST(GpsRequestClient, DISABLED_Ask) {
  const char* modeText = std::getenv("ZELTRANO_TEST_CLIENT");
  if (modeText == nullptr) GTEST_SKIP();
  const std::string mode = modeText;
  if (std::getenv("ZELTRANO_TEST_AS_NOBODY") != nullptr) {
    ASSERT_TRUE(testing::BecomeNobody());
  }
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  const WindowHandle server = windows.FindWindow(CMainFrame::kClassName);
  ASSERT_NE(server, 0u);

  if (mode.rfind("starve-", 0) == 0 || mode == "post") {
    // A client window whose thread never takes its messages; twenty
    // senders ask for it over and over, or ten requests are posted.
    std::promise<WindowHandle> made;
    std::promise<void> end;
    testing::FunctionProcedure deaf([](WindowHandle, const WindowMessage&) -> LResult { return 45054; });
    std::thread owner([&] {
      made.set_value(PosixWindowSystem::Instance().CreateWindow("ZeltranoTestClient", deaf));
      end.get_future().wait();
    });
    const WindowHandle deafWindow = made.get_future().get();
    const auto stop = std::chrono::steady_clock::now() + 30s;
    std::vector<std::thread> senders;
    const int senderCount = mode == "post" ? 0 : std::stoi(mode.substr(7));
    for (int i = 0; i < senderCount; ++i) {
      senders.emplace_back([&] {
        while (std::chrono::steady_clock::now() < stop) {
          PosixWindowSystem::Instance().SendMessageTimeout(server, {kGpsRequestMessage, deafWindow, 7, nullptr}, 30s,
                                                           nullptr);
        }
      });
    }
    for (int i = 0; mode == "post" && i < 10; ++i) windows.PostMessage(server, kGpsRequestMessage, deafWindow, 7);
    for (auto& sender : senders) sender.join();
    if (mode == "post") std::this_thread::sleep_until(stop);
    end.set_value();
    owner.join();
    return;
  }

  std::mutex lock;
  std::string record = "none", dataKind, from;
  testing::FunctionProcedure client([&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData) return 0;
    if (mode == "exit-in-reply") std::_Exit(0);
    std::lock_guard<std::mutex> guard(lock);
    record = Hex(static_cast<const uint8_t*>(message.copyData->lpData), message.copyData->cbData);
    dataKind = std::to_string(message.copyData->dwData);
    from = std::to_string(message.wParam);
    return mode == "answer-1" ? 1 : 45054;
  });
  const WindowHandle me = windows.CreateWindow("ZeltranoTestClient", client);
  ASSERT_NE(me, 0u);

  // A client window whose thread sleeps through the reply.
  std::mutex stallLock;
  std::condition_variable stallReached;
  bool stalled = false;
  testing::FunctionProcedure sleeper([&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData) return 0;
    {
      std::lock_guard<std::mutex> guard(stallLock);
      stalled = true;
    }
    stallReached.notify_all();
    std::this_thread::sleep_for(kGpsReplyTimeout + 1s);
    return 45054;
  });
  std::thread stallingClient;
  LResult stalledResult = -1;
  if (mode == "stall-then-ask") {
    stallingClient = std::thread([&] {
      WindowHandle window = PosixWindowSystem::Instance().CreateWindow("ZeltranoTestClient", sleeper);
      stalledResult = PosixWindowSystem::Instance().SendMessage(server, {kGpsRequestMessage, window, 7, nullptr});
      PosixWindowSystem::Instance().DestroyWindow(window);
    });
    std::unique_lock<std::mutex> guard(stallLock);
    stallReached.wait(guard, [&] { return stalled; });
  }

  WParam wParam = me;
  if (mode == "wparam-0") wParam = 0;
  if (mode == "wparam-random") wParam = 0x5EED5EED5EEDull;
  if (mode == "wparam-stale") {
    testing::FunctionProcedure nothing([](WindowHandle, const WindowMessage&) -> LResult { return 0; });
    wParam = windows.CreateWindow("ZeltranoTestClient", nothing);
    windows.DestroyWindow(wParam);
  }
  LResult result = -1;
  bool sent = windows.SendMessageTimeout(server, {kGpsRequestMessage, wParam, 7, nullptr}, 20s, &result);
  if (stallingClient.joinable()) stallingClient.join();
  windows.DestroyWindow(me);

  std::lock_guard<std::mutex> guard(lock);
  std::printf("\nclient=%llu\nsent=%d\nresult=%lld\nrecord=%s\ndwData=%s\nfrom=%s\nstalled=%lld\n",
              static_cast<unsigned long long>(me), sent ? 1 : 0, static_cast<long long>(result), record.c_str(),
              dataKind.c_str(), from.c_str(), static_cast<long long>(stalledResult));
  std::fflush(stdout);
}

}  // namespace
}  // namespace zeltrano
