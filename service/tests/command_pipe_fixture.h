#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "gps/gps.h"
#include "gps/location_record.h"
#include "gps/nmea_decoder.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/tests/named_pipe_test_root.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/command_pipe.h"
#include "service/message_log.h"

namespace zeltrano {

using namespace std::chrono_literals;

// Generous bound for what should happen at once, so that a fault fails a
// test instead of hanging it.
inline constexpr WaitLimit kPatience = 10s;

// The command pipe served on a real socket below a temporary
// ZELTRANO_ROOT, answering from a receiver on a test clock.
class CommandPipeTest : public TemporaryRootTest {
 protected:
  void TearDown() override {
    if (server_) server_->CloseCommandPipe(kCommandPipeName);
    server_.reset();
    TemporaryRootTest::TearDown();
  }

  CommandPipeServer& Serve(std::chrono::milliseconds replyReadLimit = kReplyReadLimit,
                           std::chrono::milliseconds requestWaitLimit = kRequestWaitLimit) {
    server_ = std::make_unique<CommandPipeServer>(gps, log, NamedPipeFactory::Default(), replyReadLimit,
                                                  requestWaitLimit);
    EXPECT_TRUE(server_->CreateCommandPipe(kCommandPipeName));
    return *server_;
  }

  static std::unique_ptr<NamedPipeClient> Open(WaitLimit busyWait = kPatience) {
    auto client = NamedPipeClient::Open(kCommandPipeName, busyWait);
    EXPECT_NE(client, nullptr) << "error " << GetLastError();
    return client;
  }

  void Feed(const std::string& sentence) { DecodeNmeaLine(sentence + "\r\n", &gps); }

  // What the pipe should answer now: the receiver's record with its status.
  LocationWire Expected() {
    LocationRecord record;
    ReceiverStatus status = gps.GetLocation(record);
    return PackLocationRecord(record, status);
  }

  // Sends `request` as one write, waits until the server has read it and
  // returns the reply.
  static LocationWire Ask(NamedPipeClient& client, const std::string& request = kGetPositionCommand) {
    LocationWire reply{};
    EXPECT_TRUE(client.Write(request.data(), request.size(), kPatience));
    EXPECT_TRUE(client.ReadExactly(reply.data(), reply.size(), kPatience)) << "error " << GetLastError();
    return reply;
  }

  // Ends the connection from the client's side and returns how many bytes
  // the server still sent before it let the client go.
  static size_t BytesUntilTheEnd(NamedPipeClient& client) {
    client.EndWriting();
    size_t total = 0;
    char buffer[256];
    for (;;) {
      size_t count = 0;
      if (!client.Read(buffer, sizeof buffer, &count, kPatience)) {
        ADD_FAILURE() << "the server kept the connection, error " << GetLastError();
        return total;
      }
      if (count == 0) return total;
      total += count;
    }
  }

  TestClock clock{{2026, 12, 2, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};
  MessageLog log;

 private:
  std::unique_ptr<CommandPipeServer> server_;
};

}  // namespace zeltrano
