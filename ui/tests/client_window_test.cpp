// zeltrano-client --window against a status window of this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>

#include "platform/base/testing/temporary_root.h"
#include "platform/windows/tests/window_test_support.h"
#include "ui/gps_request.h"
#include "ui/main_frame.h"
#include "ui/tests/fake_status_window_host.h"

namespace zeltrano {
namespace {

using testing::ChildProcess;
using testing::FakeStatusWindowHost;
using testing::FunctionProcedure;

const std::string kClient = ZELTRANO_BIN_DIR "/zeltrano-client";

class ClientWindowTest : public ::testing::Test {
 protected:
  ClientWindowTest() : frame_(host_) {
    host_.status = 2;
    host_.location.longitude = 11.5;
    host_.location.latitude = -33.25;
    host_.location.positionAge = 4;
    host_.location.fixCount = 3;
  }

  void SetUp() override {
    if (access(kClient.c_str(), X_OK) != 0) GTEST_SKIP() << "build zeltrano-client first: " << kClient;
  }

  // Runs the client while this thread serves the window; its exit status
  // and standard output.
  std::pair<int, std::string> RunClient(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kClient);
    ChildProcess client(arguments, {});
    EXPECT_TRUE(client.started());
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.Finished(); }, 30000));
    std::string output = client.Output();
    return {client.ExitStatus(), output};
  }

  TemporaryRoot root_;
  FakeStatusWindowHost host_;
  CMainFrame frame_;
};

TEST_F(ClientWindowTest, PrintsTheRecordThatTheWindowSent) {
  ASSERT_TRUE(frame_.LoadFrame());
  auto [status, output] = RunClient({"--window", "--raw"});
  EXPECT_EQ(status, 0);
  const LocationWire wire = PackLocationRecord(host_.location, 0);
  std::string hex;
  for (uint8_t byte : wire) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  EXPECT_EQ(output, hex + "\n");

  std::tie(status, output) = RunClient({"--window", "--json", "--count", "2", "--interval", "0"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(output.find("\"status\":2"), std::string::npos) << output;
  EXPECT_NE(output.find("\n{"), std::string::npos) << output;  // two answers
}

TEST_F(ClientWindowTest, FailsWithoutAStatusWindow) {
  auto [status, output] = RunClient({"--window"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(output, "");
}

// A status window that answers with a record which names a window as its
// sender: the client takes it only from the window it asked.
TEST_F(ClientWindowTest, TakesTheRecordOnlyFromTheWindowItAsked) {
  WindowSystem& windows = WindowSystem::Default();
  FunctionProcedure none([](WindowHandle, const WindowMessage&) -> LResult { return 0; });
  const WindowHandle decoy = windows.CreateWindow("Decoy", none);
  ASSERT_NE(decoy, 0u);
  WindowHandle claimedSender = 0;
  FunctionProcedure status([&](WindowHandle self, const WindowMessage& message) -> LResult {
    if (message.message != kGpsRequestMessage) return 0;
    const LocationWire wire = PackLocationRecord(host_.location, 0);
    const CopyData data{kLocationDataKind, wire.data(), static_cast<uint32_t>(wire.size())};
    LResult answer = 0;
    const WindowHandle sender = claimedSender != 0 ? claimedSender : self;
    windows.SendMessageTimeout(message.wParam, {kWmCopyData, sender, 0, &data}, kGpsReplyTimeout, &answer);
    return answer == static_cast<LResult>(kLocationDataKind) ? 2 : 0;
  });
  const WindowHandle server = windows.CreateWindow(kStatusWindowClass, status);
  ASSERT_NE(server, 0u);

  auto [asked, askedOutput] = RunClient({"--window", "--json"});
  EXPECT_EQ(asked, 0);
  EXPECT_NE(askedOutput.find("\"longitude\":11.5"), std::string::npos) << askedOutput;

  claimedSender = decoy;
  auto [other, otherOutput] = RunClient({"--window", "--json"});
  EXPECT_EQ(other, 1);
  EXPECT_EQ(otherOutput, "");
  windows.DestroyWindow(server);
  windows.DestroyWindow(decoy);
}

}  // namespace
}  // namespace zeltrano
