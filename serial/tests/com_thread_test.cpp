// The reader thread on in-memory devices: which wake-ups read, which frame,
// what reaches the input log, and how it ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "serial/com_obj.h"
#include "serial/tests/port_fixture.h"

namespace zeltrano {
namespace {

using testing::ElementsAre;

const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

class ReaderTest : public PortTest {
 protected:
  void Open(int32_t eventChar = 10) {
    port = std::make_unique<CComObj>(&LineSink::Deliver, &sink, ports);
    port->EnablePortLogs(1);
    ASSERT_EQ(port->OpenComPort(5, 4800, 8, 0, 0, eventChar), 1);
    ASSERT_TRUE(ports.AwaitWaits(1));
  }

  // Bytes and events arrive; returns once the reader has dealt with them
  // and waits again.
  void Arrive(const std::string& bytes, uint32_t events) {
    int waits = ports.WaitsBegun();
    ports.Receive(bytes, events);
    ASSERT_TRUE(ports.AwaitWaits(waits + 1));
  }

  std::vector<std::string> Reads() {
    std::vector<std::string> reads;
    for (const std::string& call : ports.Calls()) {
      if (call.rfind("ReadFile", 0) == 0) reads.push_back(call);
    }
    return reads;
  }

  LineSink sink;
  std::unique_ptr<CComObj> port;
};

TEST_F(ReaderTest, CharactersAloneAreReadAndLoggedButNotFramed) {
  Open();
  Arrive(kRmc + kGga, EV_RXCHAR);
  EXPECT_EQ(ports.QueuedBytes(), 0u);
  EXPECT_TRUE(sink.Lines().empty());
  Arrive("$G", EV_RXCHAR | EV_RXFLAG);
  EXPECT_THAT(sink.Lines(), ElementsAre(kRmc, kGga));
  port.reset();
  EXPECT_EQ(ReadLog("zltr_in.log"), kRmc + kGga + "$G");
}

TEST_F(ReaderTest, MoreThanAQueueFullIsReadInChunksInOrder) {
  Open();
  std::string bytes;
  for (int i = 0; bytes.size() < 5000; ++i) bytes += "$GPXXX," + std::to_string(i) + "\r\n";
  Arrive(bytes, EV_RXCHAR | EV_RXFLAG);
  EXPECT_THAT(Reads(), ElementsAre("ReadFile 4096", "ReadFile " + std::to_string(bytes.size() - 4096)));
  std::string delivered;
  for (const std::string& line : sink.Lines()) delivered += line;
  // All but the last line, which waits for the next one.
  size_t lastLine = bytes.rfind('\n', bytes.size() - 2) + 1;
  EXPECT_EQ(delivered, bytes.substr(0, lastLine));
  port.reset();
  EXPECT_EQ(ReadLog("zltr_in.log"), bytes);
}

TEST_F(ReaderTest, ZeroByteReachesTheInputLogButNotTheLine) {
  Open();
  std::string withZero("$GPA\0junk", 9);
  Arrive(withZero, EV_RXCHAR);
  Arrive(",1\r\n$G", EV_RXCHAR | EV_RXFLAG);
  EXPECT_THAT(sink.Lines(), ElementsAre("$GPA,1\r\n"));
  port.reset();
  EXPECT_EQ(ReadLog("zltr_in.log"), withZero + ",1\r\n$G");
}

TEST_F(ReaderTest, CloseFramesOnceWithoutReadingAndKeepsThePendingText) {
  Open();
  Arrive(kRmc + "$GPGGA,1235", EV_RXCHAR);
  ports.Receive("19,", 0);  // waiting in the queue, unread
  ports.ClearCalls();
  port->CloseComPort();
  EXPECT_THAT(sink.Lines(), ElementsAre(kRmc));
  EXPECT_TRUE(Reads().empty());

  int waits = ports.WaitsBegun();
  ASSERT_EQ(port->OpenComPort(5, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(ports.AwaitWaits(waits + 1));
  Arrive("19,4807.038\r\n$G", EV_RXCHAR | EV_RXFLAG);
  EXPECT_THAT(sink.Lines(), ElementsAre(kRmc, "$GPGGA,123519,4807.038\r\n"));
}

TEST_F(ReaderTest, DestructionDropsWhatIsPending) {
  Open();
  Arrive(kRmc, EV_RXCHAR | EV_RXFLAG);
  port.reset();
  EXPECT_TRUE(sink.Lines().empty());
  EXPECT_FALSE(ports.IsOpen());
}

// Without an event character nothing would frame the pending text before
// the port closes; once it is longer than the overflow length it is
// framed anyway.
TEST_F(ReaderTest, PendingTextIsBoundedWithoutEventCharacter) {
  Open(-1);
  Arrive(kRmc + kGga, EV_RXCHAR);
  EXPECT_TRUE(sink.Lines().empty());
  std::string noLineFeeds(600, 'x');
  Arrive(noLineFeeds, EV_RXCHAR);
  EXPECT_THAT(sink.Lines(), ElementsAre(kRmc, kGga, noLineFeeds));
}

TEST_F(ReaderTest, FailedWaitsArePacedAndCloseEndsThePause) {
  Open();
  ports.Fail(kErrorGenFailure);
  ASSERT_TRUE(ports.AwaitWaits(2));
  // A reader that retried at once would begin thousands of waits here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(ports.WaitsBegun(), 3);
  port->CloseComPort();
  EXPECT_EQ(port->readerIdle, 1);
}

// A device that fails is reported in the status log as the read errors
// are, once, however often the reader tries again.
TEST_F(ReaderTest, AFailedDeviceIsReportedOnceInTheStatusLog) {
  Open();
  ports.Fail(kErrorGenFailure);
  ASSERT_TRUE(ports.AwaitWaits(3));
  port->CloseComPort();
  EXPECT_EQ(StatusLog(), StatusLogOf({"ComError ReadComBytes(): Error <31>;<CE_0>.\n"}));
}

// Whatever the line brings, the input log holds at most its bound per
// opening and ends with one last line; the lines still reach the callback.
TEST_F(ReaderTest, TheInputLogStopsAtItsBound) {
  const std::string last = "\r\nInputLog: Size limit of 250 bytes reached, further input is dropped.";
  port = std::make_unique<CComObj>(&LineSink::Deliver, &sink, ports);
  port->portLogLimit = 250;
  port->EnablePortLogs(1);
  ASSERT_EQ(port->OpenComPort(5, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  Arrive(kRmc + kGga, EV_RXCHAR | EV_RXFLAG);  // 137 bytes
  Arrive(kRmc, EV_RXCHAR | EV_RXFLAG);         // 70 more would leave no room for the last line
  Arrive(kGga + "$G", EV_RXCHAR | EV_RXFLAG);
  EXPECT_THAT(sink.Lines(), ElementsAre(kRmc, kGga, kRmc, kGga));
  port.reset();
  EXPECT_EQ(ReadLog("zltr_in.log"), kRmc + kGga + last);
}

// The callback runs on the reader thread without portLock, so that it may
// take other locks (the receiver's) while the owner closes the port.
class LockProbe : public CObject {
 public:
  static void Deliver(const std::string&, CObject* user) {
    auto* probe = dynamic_cast<LockProbe*>(user);
    bool free = probe->port->portLock.try_lock();
    if (free) probe->port->portLock.unlock();
    probe->lockFree = free;
    probe->onReader = std::this_thread::get_id() == probe->port->thread.get_id();
  }
  CComObj* port = nullptr;
  std::atomic<bool> lockFree{false};
  std::atomic<bool> onReader{false};
};

TEST_F(ReaderTest, CallbackRunsOnTheReaderWithoutThePortLock) {
  LockProbe probe;
  auto lockPort = std::make_unique<CComObj>(&LockProbe::Deliver, &probe, ports);
  probe.port = lockPort.get();
  ASSERT_EQ(lockPort->OpenComPort(5, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  Arrive(kRmc + kGga, EV_RXCHAR | EV_RXFLAG);
  EXPECT_TRUE(probe.lockFree);
  EXPECT_TRUE(probe.onReader);
}

TEST(ComThreadProc, EndsAtOnceForAnythingButAPortObject) {
  CObject other;
  EXPECT_EQ(ComThreadProc(&other), 0u);
  EXPECT_EQ(ComThreadProc(nullptr), 0u);
}

}  // namespace
}  // namespace zeltrano
