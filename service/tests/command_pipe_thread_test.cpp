// The pipe thread's loop against a scripted pipe: which pipe calls follow
// each read outcome.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "gps/gps.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/command_pipe.h"
#include "service/message_log.h"
#include "service/tests/scripted_pipe.h"

namespace zeltrano {
namespace {

using testing::ElementsAre;
using Outcome = ScriptedPipe::Outcome;

constexpr const char* kName = "\\\\.\\test\\script";

// A receiver whose location query fails once when asked to.
class FailingReceiver : public CGPSGarmin {
 public:
  FailingReceiver(SystemClock& clock, TimerFactory& timers, Beeper& beeper)
      : CGPSGarmin(clock, timers, beeper) {}

  ReceiverStatus GetLocation(double& a, double& b, double& c, double& d, int32_t& e, double& f,
                             double& g, int32_t& h, SystemTime& i, double& j, int32_t& k) override {
    if (failNext) {
      failNext = false;
      throw std::runtime_error("location query failed");
    }
    return CGPSGarmin::GetLocation(a, b, c, d, e, f, g, h, i, j, k);
  }

  bool failNext = false;
};

class CommandPipeThreadTest : public testing::Test {
 protected:
  // Runs the pipe's thread through the script and returns the pipe calls.
  std::vector<std::string> Run(std::vector<Outcome> reads, std::vector<Outcome> flushes = {},
                               std::vector<Outcome> writes = {}) {
    auto owned = std::make_unique<ScriptedPipe>(std::move(reads), std::move(flushes), std::move(writes));
    ScriptedPipe& pipe = *owned;
    OnePipeFactory factory(std::move(owned));
    CommandPipeServer server(gps, log, factory);
    EXPECT_TRUE(server.CreateCommandPipe(kName));
    pipe.Begin();  // registered by now
    pipe.WaitUntilScriptDone();
    std::vector<std::string> calls = pipe.Calls();
    server.CloseCommandPipe(kName);
    return calls;
  }

  TestClock clock;
  ManualTimerFactory timers;
  CountingBeeper beeper;
  FailingReceiver gps{clock, timers, beeper};
  MessageLog log;
};

TEST_F(CommandPipeThreadTest, EachReadOutcomeLeadsToItsPipeCall) {
  EXPECT_THAT(Run({ScriptedPipe::Error(kErrorPipeListening),          // no client yet
                   ScriptedPipe::Bytes("GetPosition"),                  // answered
                   ScriptedPipe::Bytes(""),                             // nothing read
                   ScriptedPipe::Error(kErrorAccessDenied),             // another error
                   ScriptedPipe::Error(kErrorBrokenPipe),               // client gone
                   ScriptedPipe::Error(kErrorPipeNotConnected),         // no client
                   ScriptedPipe::Bytes("getposition"),                  // not answered
                   ScriptedPipe::Error(kErrorTimeout)}),                // no request in time
              ElementsAre("Read", "Connect",                            //
                          "Read", "Write 88", "Flush",                   //
                          "Read", "Read",                               //
                          "Read", "Disconnect",                         //
                          "Read", "Connect",                            //
                          "Read",                                       //
                          "Read", "Disconnect",                         //
                          "Read"));
}

TEST_F(CommandPipeThreadTest, ClientThatLeavesItsReplyUnreadIsDropped) {
  EXPECT_THAT(Run({ScriptedPipe::Bytes("GetPosition"), ScriptedPipe::Bytes("GetPosition")},
                  {ScriptedPipe::Error(kErrorTimeout), ScriptedPipe::Error(kErrorBrokenPipe)}),
              ElementsAre("Read", "Write 88", "Flush", "Disconnect",  // unread in time
                          "Read", "Write 88", "Flush",                // gone: the next read tells
                          "Read"));
}

// A read error that persists would keep the thread reading in vain with
// the pipe held: after a few immediate tries the connection goes.
TEST_F(CommandPipeThreadTest, ReadsThatKeepFailingDropTheConnection) {
  std::vector<Outcome> reads(2 * kFailedReadsBeforeDrop, ScriptedPipe::Error(kErrorAccessDenied));
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kFailedReadsBeforeDrop; ++i) expected.push_back("Read");
    expected.push_back("Disconnect");
  }
  expected.push_back("Read");
  EXPECT_THAT(Run(reads), testing::ElementsAreArray(expected));
  // Tries are counted in a row: one that reads in between starts afresh.
  EXPECT_THAT(Run({ScriptedPipe::Error(kErrorAccessDenied), ScriptedPipe::Bytes("x"),
                   ScriptedPipe::Error(kErrorAccessDenied)}),
              ElementsAre("Read", "Read", "Read", "Read"));
}

TEST_F(CommandPipeThreadTest, FailedRequestIsDroppedAndTheNextServed) {
  gps.failNext = true;
  EXPECT_THAT(Run({ScriptedPipe::Bytes("GetPosition"), ScriptedPipe::Bytes("GetPosition")}),
              ElementsAre("Read", "Read", "Write 88", "Flush", "Read"));
}

TEST_F(CommandPipeThreadTest, RequestBeforeRegistrationIsRefusedWithAMessage) {
  auto owned = std::make_unique<ScriptedPipe>(std::vector<Outcome>{ScriptedPipe::Bytes("GetPosition")});
  ScriptedPipe& pipe = *owned;
  CommandPipeServer server(gps, log);
  PipeConnection connection(server, kName, std::move(owned));

  testing::internal::CaptureStdout();
  std::thread thread([&] { server.CommandPipeThread(connection); });
  pipe.Begin();
  pipe.WaitUntilScriptDone();
  connection.stopRequested = true;
  pipe.CloseHandle();
  thread.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error getting PipeList Commands for '\\\\.\\test\\script'.\n");
  EXPECT_THAT(pipe.Calls(), ElementsAre("Read", "Read"));
}

// Makes a fresh scripted pipe for every creation.
class FreshPipeFactory final : public NamedPipeFactory {
 public:
  std::unique_ptr<NamedPipe> CreateNamedPipe(const std::string&) override {
    return std::make_unique<ScriptedPipe>(std::vector<Outcome>{});
  }
};

// Every creation waits for its thread's start: a start signal that gets
// lost leaves the creation waiting for ever (the test then never ends).
TEST_F(CommandPipeThreadTest, EveryCreationSeesItsThreadStart) {
  FreshPipeFactory factory;
  CommandPipeServer server(gps, log, factory);
  testing::internal::CaptureStdout();
  for (int round = 0; round < 500; ++round) {
    ASSERT_TRUE(server.CreateCommandPipe(kName));
    server.CloseCommandPipe(kName);
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(server.pipeConnections.empty());
}

TEST_F(CommandPipeThreadTest, TextsOnStandardOutputForCreateAndClose) {
  OnePipeFactory noPipe(nullptr);
  CommandPipeServer server(gps, log, noPipe);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server.CreateCommandPipe(kName));
  server.CloseCommandPipe(kName);  // no such pipe: the message all the same
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error creating Commandpipe '\\\\.\\test\\script'.\n"
            "Commandpipe '\\\\.\\test\\script' closed.\n");
  EXPECT_TRUE(server.pipeCommands.empty());
  EXPECT_TRUE(server.pipeConnections.empty());
}

}  // namespace
}  // namespace zeltrano
