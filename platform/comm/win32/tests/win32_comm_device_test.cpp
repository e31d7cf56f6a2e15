// COM devices of the Windows build on real COM ports. Under Wine the test
// script links two COM ports to the two ends of a pair of pseudo-terminals
// and names them in ZELTRANO_TEST_COM_PAIR ("7 8"): what is written into
// the second port arrives at the first.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/win32/windows_api.h"
#include "platform/comm/comm_device.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

TEST(Win32CommPorts, PortNumbersNameTheDevicesBelowTheDeviceFolder) {
  // The device prefix is what lets CreateFile open ports above COM9, hence the check with 42.
  EXPECT_EQ(ComPortDevicePath(1), "\\\\.\\COM1");
  EXPECT_EQ(ComPortDevicePath(42), "\\\\.\\COM42");
  EXPECT_EQ(ComPortDevicePath(0), "");
  EXPECT_EQ(CommPorts::Default().OpenComPort(0), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Port 250 has a well-formed path, so here the error comes from the system, and the test asks
  // only that there is one.
  EXPECT_EQ(CommPorts::Default().OpenComPort(250), nullptr);
  EXPECT_NE(GetLastError(), kErrorSuccess);
}

// IsSet polls with a zero timeout on a manual-reset event, so looking at it does not clear it.
TEST(Win32CommPorts, OverlappedEventsStartClearAndFollowSetAndReset) {
  std::unique_ptr<OverlappedEvent> event = CommPorts::Default().CreateOverlappedEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_FALSE(event->IsSet());
  event->Set();
  EXPECT_TRUE(event->IsSet());
  event->Reset();
  EXPECT_FALSE(event->IsSet());
}

// The reading end goes through CommDevice and the writing end through the plain Windows API, so
// that sending does not rely on the code under test.
class Win32CommDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* pair = std::getenv("ZELTRANO_TEST_COM_PAIR");
    // Skipping here returns from SetUp, and the test body does not run, so `device` is never used
    // while null.
    if (pair == nullptr) GTEST_SKIP() << "no COM port pair (ZELTRANO_TEST_COM_PAIR)";
    std::istringstream(pair) >> readerPort >> writerPort;
    device = CommPorts::Default().OpenComPort(readerPort);
    ASSERT_NE(device, nullptr) << GetLastError();
    // Opened without FILE_FLAG_OVERLAPPED, so the WriteFile in Send may pass no OVERLAPPED record
    // and has finished when it returns.
    writer.Reset(::CreateFileA(ComPortDevicePath(writerPort).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                               nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer.valid()) << ::GetLastError();
    Dcb dcb;
    dcb.BaudRate = 4800;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.flags = Dcb::kBinary | (DTR_CONTROL_ENABLE << Dcb::kDtrControlShift);
    ASSERT_TRUE(device->SetupComm(4096, 4096)) << GetLastError();
    ASSERT_TRUE(device->SetCommState(dcb)) << GetLastError();
    ASSERT_TRUE(device->SetCommTimeouts(CommTimeouts{0xFFFFFFFF, 0, 1000, 0, 1000}));
    ASSERT_TRUE(device->Purge(PURGE_RXCLEAR | PURGE_TXCLEAR)) << GetLastError();
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void Send(const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(writer.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
  }

  // Waits for comm events until `count` bytes wait in the queue; their
  // count, or less after five seconds.
  uint32_t AwaitQueued(uint32_t count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    ComStat status;
    uint32_t errors = 0;
    // The queue is looked at before each wait, so bytes that are already there end the loop
    // without needing another event.
    while (device->ClearCommError(&errors, &status) && status.cbInQue < count &&
           std::chrono::steady_clock::now() < deadline) {
      uint32_t events = 0;
      if (!device->WaitCommEvent(&events)) break;
    }
    return status.cbInQue;
  }

  int readerPort = 0;
  int writerPort = 0;
  std::unique_ptr<CommDevice> device;
  UniqueHandle writer;
};

TEST_F(Win32CommDeviceTest, BytesSentArriveThroughEventsQueueAndOverlappedRead) {
  // The mask must be set before AwaitQueued: with a mask of 0 WaitCommEvent fails, which would end
  // its loop at the first wait.
  ASSERT_TRUE(device->SetCommMask(EV_RXCHAR | EV_RXFLAG));
  const std::string sentence = "$GPGGA,225308,4527.458,S,16709.165,E,1,05,2.1,14.7,M,,*7A\r\n";
  Send(sentence);
  ASSERT_EQ(AwaitQueued(static_cast<uint32_t>(sentence.size())), sentence.size());

  Overlapped overlapped;
  overlapped.event = CommPorts::Default().CreateOverlappedEvent();
  // Ten bytes more than were sent: the read asks for 69, finds 59 queued and must return with
  // those instead of waiting for the rest.
  std::string received(sentence.size() + 10, '\0');
  uint32_t count = 0;
  bool done = device->ReadFile(received.data(), static_cast<uint32_t>(received.size()), &count, overlapped);
  if (!done) {
    ASSERT_EQ(GetLastError(), kErrorIoPending);
    ASSERT_TRUE(device->GetOverlappedResult(overlapped, &count, true)) << GetLastError();
  }
  EXPECT_EQ(received.substr(0, count), sentence);
  EXPECT_EQ(overlapped.internalHigh, count);

  // With the queue empty a read takes nothing and does not wait.
  auto start = std::chrono::steady_clock::now();
  done = device->ReadFile(received.data(), 10, &count, overlapped) ||
         device->GetOverlappedResult(overlapped, &count, true);
  EXPECT_TRUE(done) << GetLastError();
  EXPECT_EQ(count, 0u);
  // SetUp asked for a read timeout of 1000 ms; a read that honoured it would overrun these 900 ms.
  // The device replaces the read timeouts with ones that return at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms) << "the read waited for bytes";
}

TEST_F(Win32CommDeviceTest, AWaitEndsWhenTheMaskChangesAndFailsWithoutAMask) {
  ASSERT_TRUE(device->SetCommMask(EV_RXCHAR));
  std::thread changer([this] {
    std::this_thread::sleep_for(50ms);
    // Setting the same mask again is enough to end a wait; the value need not differ. The sleep
    // gives the main thread time to begin waiting.
    device->SetCommMask(EV_RXCHAR);
  });
  uint32_t events = 0xFF;
  EXPECT_TRUE(device->WaitCommEvent(&events)) << GetLastError();
  EXPECT_EQ(events & ~EV_RXCHAR, 0u) << "only events of the mask";
  // Joined before the mask is cleared, or the thread could set EV_RXCHAR again afterwards and the
  // wait below would not fail.
  changer.join();

  ASSERT_TRUE(device->SetCommMask(0));
  // A value that no wait would leave by chance shows that the failing call returns before it
  // writes to `events`.
  events = 0xFF;
  EXPECT_FALSE(device->WaitCommEvent(&events));
  EXPECT_EQ(events, 0xFFu) << "left untouched";
}

// EscapeCommFunction turns ERROR_NOT_SUPPORTED into success, which is what lets these calls pass
// on a port without modem lines.
TEST_F(Win32CommDeviceTest, ModemLinesOfADeviceWithoutThemAreIgnored) {
  for (uint32_t function : {SETDTR, CLRDTR, SETRTS, CLRRTS}) {
    EXPECT_TRUE(device->EscapeCommFunction(function)) << function << ": " << GetLastError();
  }
}

}  // namespace
}  // namespace zeltrano
