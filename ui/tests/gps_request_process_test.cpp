// The location request between processes: client programs (this test
// binary run again as a peer, in plain C++ without Qt) ask the status window
// of this process, which the Qt event loop serves.

#include <gtest/gtest.h>

#include <QTest>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/posix/posix_window_system.h"
#include "platform/testing/temporary_root.h"
#include "platform/tests/window_test_support.h"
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

// The client side of the tests above, run as a separate process. It finds
// the status window by its class and asks in the way that
// ZELTRANO_TEST_CLIENT names.
TEST(GpsRequestClient, DISABLED_Ask) {
  const char* modeText = std::getenv("ZELTRANO_TEST_CLIENT");
  if (modeText == nullptr) GTEST_SKIP();
  const std::string mode = modeText;
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  const WindowHandle server = windows.FindWindow(CMainFrame::kClassName);
  ASSERT_NE(server, 0u);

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
