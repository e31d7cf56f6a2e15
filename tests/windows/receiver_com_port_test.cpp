// The receiver end to end on Windows: a capture goes into one end of a COM
// port pair, the receiver reads the other end through the Win32 comm API.
// Under Wine the test script links the two COM ports to a pair of
// pseudo-terminals and names them in ZELTRANO_TEST_COM_PAIR ("7 8").

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "gps/gps.h"
#include "platform/base/win32/windows_api.h"
#include "platform/comm/comm_device.h"
#include "platform/files/paths.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/time/testing/test_clock.h"
#include "serial/com_obj.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// The capture's sentences, each ending in CR LF, without its comments.
std::string CaptureSentences(const std::string& name) {
  std::ifstream in(std::string(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/" + name, std::ios::binary);
  std::string sentences;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty() && line[0] == '$') sentences += line + "\r\n";
  }
  return sentences;
}

class ReceiverComPortTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv("ZELTRANO_TEST_COM_PAIR");
    if (pair == nullptr) GTEST_SKIP() << "no COM port pair (ZELTRANO_TEST_COM_PAIR)";
    std::istringstream(pair) >> receiverPort >> senderPort;
    sender.Reset(::CreateFileA(ComPortDevicePath(senderPort).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(sender.valid()) << ::GetLastError();
    SetModuleFileNameForTesting(root.path() + "/zeltrano.exe");
  }

  void TearDown() override {
    stop = true;
    if (playing.joinable()) playing.join();
    gps.reset();
    SetModuleFileNameForTesting("");
  }

  // Plays the capture into the sender's end, over and over, one burst of
  // a few sentences at a time, until the test ends.
  void Play(const std::string& capture) {
    playing = std::thread([this, sentences = CaptureSentences(capture)] {
      while (!stop) {
        for (size_t at = 0; at < sentences.size() && !stop; at += 400) {
          std::string burst = sentences.substr(at, 400);
          DWORD written = 0;
          ::WriteFile(sender.get(), burst.data(), static_cast<DWORD>(burst.size()), &written, nullptr);
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }

  // Waits up to ten seconds until the receiver reports a valid position
  // with its altitude.
  bool AwaitFix(LocationRecord& record) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (gps->GetLocation(record) == kPositionValid && record.altitudeValid) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  TemporaryRoot root;
  int receiverPort = 0;
  int senderPort = 0;
  UniqueHandle sender;
  std::atomic<bool> stop{false};
  std::thread playing;
  TestClock clock{{2026, 12, 0, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  std::unique_ptr<CGPSGarmin> gps = std::make_unique<CGPSGarmin>(clock, timers, beeper);
};

TEST_F(ReceiverComPortTest, ACaptureReachesGetLocationThroughTheComPort) {
  Play("garmin48.log");
  ASSERT_EQ(gps->OpenReceiverPort(receiverPort, 4800, 0, 1, 0), 1);
  // The capture's fixes: 45 deg 27.458' S, 167 deg 09.165' E, 12.5 to 14.7 m.
  LocationRecord record;
  ASSERT_TRUE(AwaitFix(record));
  EXPECT_NEAR(record.latitude, -(45 + 27.458 / 60), 1e-9);
  EXPECT_NEAR(record.longitude, 167 + 9.165 / 60, 1e-9);
  EXPECT_GE(record.altitude, 12.5);
  EXPECT_LE(record.altitude, 14.7);
  EXPECT_GT(record.fixCount, 0);
  std::ifstream inputLog(root.path() + "/zltr_in.log", std::ios::binary);
  EXPECT_TRUE(inputLog.good()) << "the data log beside the executable";
}

TEST_F(ReceiverComPortTest, APortThatDoesNotExistFailsWithTheSystemsText) {
  EXPECT_EQ(gps->OpenReceiverPort(250, 4800, 0, 0, 0), 0);
  std::lock_guard<std::mutex> guard(gps->receiverLock);
  EXPECT_EQ(gps->statusText.rfind("Com Port: ", 0), 0u) << gps->statusText;
  EXPECT_GT(gps->statusText.size(), std::string("Com Port: ").size()) << "the system's reason follows";
}

}  // namespace
}  // namespace zeltrano
