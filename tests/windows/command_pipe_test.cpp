// The command pipe on Windows: the server on a real Windows named pipe, a
// client that opens it by the name the system gives it, or by the name the
// clients of Windows use below \\.\pipe\.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gps/gps.h"
#include "gps/location_record.h"
#include "gps/nmea_decoder.h"
#include "platform/pipes/named_pipe.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/command_pipe.h"
#include "service/message_log.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// Feeds two fixed sentences to a receiver object, serves it through CommandPipeServer, and plays
// the client in the same process to check the bytes that come back. The fixture holds the receiver
// and log that the tests hand to their servers. Ask makes one complete exchange on a connection of
// its own, while tests that need several requests or an unread reply keep their own client. A
// server must have created its pipe before a client opens it.
class WindowsCommandPipeTest : public testing::Test {
 protected:
  WindowsCommandPipeTest() {
    DecodeNmeaLine("$GPGGA,225308,4527.458,S,16709.165,E,1,05,2.1,14.7,M,,,,*0B\r\n", &gps);
    DecodeNmeaLine("$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D\r\n", &gps);
  }

  // Asks through the pipe `name` and returns the reply's location.
  LocationRecord Ask(const std::string& name, int32_t* status) {
    // The client lives only for this call, so each Ask ends its connection on return and the
    // server must take a new one for the next.
    std::unique_ptr<NamedPipeClient> client = NamedPipeClient::Open(name, 2s);
    EXPECT_NE(client, nullptr) << GetLastError();
    if (!client) return {};
    // The size leaves out the terminating 0 byte, so only the letters of the command are sent.
    EXPECT_TRUE(client->Write(kGetPositionCommand, std::string(kGetPositionCommand).size(), 2s));
    LocationWire reply {};
    EXPECT_TRUE(client->ReadExactly(reply.data(), reply.size(), 5s)) << GetLastError();
    return UnpackLocationRecord(reply.data(), status);
  }

  // 6 June 2001, 22:53:08, the same moment as 060601 and 225308 in the sentences.
  TestClock clock{{2001, 6, 3, 6, 22, 53, 8, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  // Members are built in the order they are declared, so the clock, timers and beeper must stay
  // above the receiver that takes them.
  CGPSGarmin gps{clock, timers, beeper};
  MessageLog log;
};

TEST_F(WindowsCommandPipeTest, AClientReadsThe88ByteRecordUnderEitherName) {
  CommandPipeServer server(gps, log);
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  for (const std::string& name : {std::string(kCommandPipeName),
                                 std::string("\\\\.\\pipe\\wvqr\\Mcdkkuyc_BgAejbiHlmq")}) {
    // Ask returns without setting status when the open fails, so the -1 then remains.
    int32_t status = -1;
    LocationRecord record = Ask(name, &status);
    EXPECT_EQ(status, kPositionValid) << name;
    // 4527.458,S is 45 degrees and 27.458 minutes, about -45.457633; south is negative.
    EXPECT_NEAR(record.latitude, -(45 + 27.458 / 60), 1e-9) << name;
    EXPECT_NEAR(record.longitude, 167 + 9.165 / 60, 1e-9) << name;
  }
  testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Commandpipe '\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq' closed.\n");
}

TEST_F(WindowsCommandPipeTest, GetStatusLinesIsAnsweredWithTheFiveLinesAndGetPositionStaysAsItWas) {
  // The first line holds a CR LF with text after it and the third is empty, so line breaks cannot
  // serve to separate the lines in the reply.
  const StatusLinesText lines = {"$GPRMC,225308,A\r\nrest", "GPS Port 7 [4800] Status: Position g\xFCltig.", "",
                                 "Position: L\xE4nge=167.152750000\xB0;", "Genauigkeit: nicht verf\xFCgbar."};
  CommandPipeServer server(gps, log);
  // The source refers to lines, which is declared before the server and so outlives it.
  server.SetStatusLinesSource([&lines] { return lines; });
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  std::unique_ptr<NamedPipeClient> client = NamedPipeClient::Open(kCommandPipeName, 2s);
  ASSERT_NE(client, nullptr) << GetLastError();
  const std::string request = kGetStatusLinesCommand;
  ASSERT_TRUE(client->Write(request.data(), request.size(), 2s));
  // Encoded here only to learn how many bytes to read; the comparison is made on the decoded
  // lines.
  const std::string expected = EncodeStatusLinesReply(lines);
  std::string reply(expected.size(), '\0');
  ASSERT_TRUE(client->ReadExactly(reply.data(), reply.size(), 5s)) << GetLastError();
  EXPECT_EQ(DecodeStatusLinesReply(reply), lines);
  // The location still comes as its 88 bytes on the same connection, and
  // another word still gets no reply.
  for (const std::string word : {"getstatuslines", "GetPosition"}) {
    ASSERT_TRUE(client->Write(word.data(), word.size(), 2s));
    ASSERT_TRUE(client->Flush(5s));  // the server has read it
  }
  // Had getstatuslines drawn a reply, its bytes would stand ahead of the record and spoil the
  // values checked below.
  LocationWire record{};
  ASSERT_TRUE(client->ReadExactly(record.data(), record.size(), 5s)) << GetLastError();
  int32_t status = 0;
  EXPECT_NEAR(UnpackLocationRecord(record.data(), &status).longitude, 167 + 9.165 / 60, 1e-9);
  EXPECT_EQ(status, kPositionValid);
  client.reset();
  testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  testing::internal::GetCapturedStdout();
}

TEST_F(WindowsCommandPipeTest, AClientThatNeverReadsItsReplyIsDroppedForTheNext) {
  CommandPipeServer server(gps, log, NamedPipeFactory::Default(), 200ms, 1000ms);
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  // This client must stay open to the end of the test: closing it would free the pipe without the
  // server having to drop anyone.
  std::unique_ptr<NamedPipeClient> idle = NamedPipeClient::Open(kCommandPipeName, 2s);
  ASSERT_NE(idle, nullptr) << GetLastError();
  ASSERT_TRUE(idle->Write(kGetPositionCommand, std::string(kGetPositionCommand).size(), 2s));
  // The next client waits for the pipe while the idle one holds it.
  int32_t status = -1;
  Ask(kCommandPipeName, &status);
  EXPECT_EQ(status, kPositionValid);
  testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace zeltrano
