// The command pipe on a real socket: requests, replies, clients one at a
// time, closing, and the message log entries.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/tests/command_pipe_fixture.h"
#include "service/tests/scripted_pipe.h"

namespace zeltrano {
namespace {

using namespace std::string_literals;

constexpr const char* kGga = "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
constexpr const char* kRmc = "$GPRMC,120001,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A";
constexpr const char* kRmcNoFix = "$GPRMC,120002,V,,,,,,,151226,,*6A";
constexpr const char* kRmcOn31April = "$GPRMC,120003,A,4807.038,N,01131.000,E,022.4,084.4,310426,003.1,W*6A";
constexpr const char* kRme = "$PGRME,15.0,M,45.0,M,25.0,M*1D";

// One write of the client, read by the server in one go (or in reads of
// 1024 bytes when longer), and the number of replies it should bring.
struct Exchange {
  std::string bytes;
  int replies;
};

struct RequestCase {
  const char* label;
  std::vector<Exchange> exchanges;
};

std::string PrintLabel(const testing::TestParamInfo<RequestCase>& info) { return info.param.label; }
void PrintTo(const RequestCase& value, std::ostream* out) { *out << value.label; }

class Requests : public CommandPipeTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, OnlyTheExactCommandWordIsAnsweredAndTheConnectionStaysUsable) {
  Serve();
  Feed(kGga);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  for (const Exchange& exchange : GetParam().exchanges) {
    SCOPED_TRACE(testing::PrintToString(exchange.bytes.substr(0, 40)));
    ASSERT_TRUE(client->Write(exchange.bytes.data(), exchange.bytes.size(), kPatience));
    ASSERT_TRUE(client->Flush(kPatience));  // the server has read it
    for (int i = 0; i < exchange.replies; ++i) {
      LocationWire reply{};
      ASSERT_TRUE(client->ReadExactly(reply.data(), reply.size(), kPatience));
      EXPECT_EQ(reply, Expected());
    }
  }
  // A reply that should not have been sent is still there before the end.
  EXPECT_EQ(BytesUntilTheEnd(*client), 0u);
}

const std::string kCommand = "GetPosition";

INSTANTIATE_TEST_SUITE_P(Table, Requests, testing::Values(
    RequestCase{"ElevenBytes", {{kCommand, 1}}},
    RequestCase{"TrailingZeroByte", {{kCommand + "\0"s, 1}}},
    RequestCase{"ZeroByteThenMoreBytes", {{kCommand + "\0GetPosition and more"s, 1}}},
    RequestCase{"LowerCase", {{"getposition", 0}, {kCommand, 1}}},
    RequestCase{"CrLfAfter", {{kCommand + "\r\n", 0}, {kCommand, 1}}},
    RequestCase{"SpaceBefore", {{" " + kCommand, 0}, {kCommand, 1}}},
    RequestCase{"LetterAfter", {{kCommand + "s", 0}, {kCommand, 1}}},
    RequestCase{"TwiceInOneRead", {{kCommand + kCommand, 0}, {kCommand, 1}}},
    RequestCase{"SplitOverTwoReads", {{"GetPos", 0}, {"ition", 0}, {kCommand, 1}}},
    RequestCase{"EmptyText", {{"\0"s, 0}, {kCommand, 1}}},
    RequestCase{"CommandAfter1024Bytes", {{std::string(1024, 'x') + kCommand, 1}}},
    RequestCase{"CommandAfter2048Bytes", {{std::string(2048, 'x') + kCommand, 1}}},
    RequestCase{"CommandAcrossThe1024ByteCut", {{std::string(1020, 'x') + kCommand, 0}, {kCommand, 1}}},
    RequestCase{"ThreeOnOneConnection", {{kCommand, 1}, {kCommand, 1}, {kCommand, 1}}}),
    PrintLabel);

struct ReplyCase {
  const char* label;
  std::vector<const char*> sentences;
  ReceiverStatus status;
};

void PrintTo(const ReplyCase& value, std::ostream* out) { *out << value.label; }

class Replies : public CommandPipeTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(Replies, ReplyIsTheLocationRecordWithTheStatusInItsTrailer) {
  Serve();
  for (const char* sentence : GetParam().sentences) Feed(sentence);
  clock.AdvanceSeconds(7);  // an age of its own, where there is a fix
  auto client = Open();
  ASSERT_NE(client, nullptr);
  LocationWire reply = Ask(*client);

  LocationRecord expected;
  ReceiverStatus status = gps.GetLocation(expected);
  ASSERT_EQ(status, GetParam().status);
  int32_t trailer = 0;
  LocationRecord got = UnpackLocationRecord(reply.data(), &trailer);
  EXPECT_EQ(trailer, status);
  EXPECT_EQ(got.longitude, expected.longitude);
  EXPECT_EQ(got.latitude, expected.latitude);
  EXPECT_EQ(got.altitude, expected.altitude);
  EXPECT_EQ(got.geoidSeparation, expected.geoidSeparation);
  EXPECT_EQ(got.altitudeValid, expected.altitudeValid);
  EXPECT_EQ(got.horizontalError, expected.horizontalError);
  EXPECT_EQ(got.verticalError, expected.verticalError);
  EXPECT_EQ(got.errorValid, expected.errorValid);
  EXPECT_EQ(got.gpsTime, expected.gpsTime);
  EXPECT_EQ(got.positionAge, expected.positionAge);
  EXPECT_EQ(got.fixCount, expected.fixCount);
}

INSTANTIATE_TEST_SUITE_P(Table, Replies, testing::Values(
    ReplyCase{"BeforeAnySentence", {}, kNoConnection},
    ReplyCase{"FixWithHeightAndErrors", {kGga, kRme, kRmc}, kPositionValid},
    ReplyCase{"LinkWithoutFix", {kRmcNoFix}, kPositionInvalid},
    ReplyCase{"InvalidGpsTime", {kRmcOn31April}, kPositionValid}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.label); });

// The lines of a status window, with the bytes that make a reader trip:
// CP1252 letters, a carriage return and line feed inside line 1, an empty
// line.
const StatusLinesText kLines = {"$GPGGA,120000,4807.038,N\r\nsecond part",
                                "GPS Port 3 [4800] Status: Position g\xFCltig.", "",
                                "Position: L\xE4nge=11.516666667\xB0;", "Genauigkeit: nicht verf\xFCgbar."};

// Reads one status lines reply as a client does: five counts, each with its
// bytes.
std::optional<StatusLinesText> ReadStatusLines(NamedPipeClient& client) {
  StatusLinesText lines;
  for (std::string& line : lines) {
    uint8_t count[4];
    if (!client.ReadExactly(count, sizeof count, kPatience)) return std::nullopt;
    line.resize(StatusLineLength(count));
    if (!line.empty() && !client.ReadExactly(line.data(), line.size(), kPatience)) return std::nullopt;
  }
  return lines;
}

struct StatusLinesCase {
  const char* label;
  std::string request;
  bool withSource;
  bool answered;
};

void PrintTo(const StatusLinesCase& value, std::ostream* out) { *out << value.label; }

class StatusLinesRequests : public CommandPipeTest, public testing::WithParamInterface<StatusLinesCase> {};

TEST_P(StatusLinesRequests, TheSecondWordIsAnsweredWithTheFiveLinesAndGetPositionStaysAsItWas) {
  CommandPipeServer& server = Serve();
  if (GetParam().withSource) server.SetStatusLinesSource([] { return kLines; });
  Feed(kGga);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Write(GetParam().request.data(), GetParam().request.size(), kPatience));
  ASSERT_TRUE(client->Flush(kPatience));  // the server has read it
  if (GetParam().answered) {
    std::optional<StatusLinesText> lines = ReadStatusLines(*client);
    ASSERT_TRUE(lines.has_value()) << "error " << GetLastError();
    EXPECT_EQ(*lines, kLines);
  }
  // The next "GetPosition" gets its 88 bytes, and nothing else came before.
  EXPECT_EQ(Ask(*client), Expected());
  EXPECT_EQ(BytesUntilTheEnd(*client), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, StatusLinesRequests, testing::Values(
    StatusLinesCase{"Exact", "GetStatusLines", true, true},
    StatusLinesCase{"TrailingZeroByte", "GetStatusLines\0"s, true, true},
    StatusLinesCase{"LowerCase", "getstatuslines", true, false},
    StatusLinesCase{"CrLfAfter", "GetStatusLines\r\n", true, false},
    StatusLinesCase{"WithoutASourceOfLines", "GetStatusLines", false, false}),
    [](const testing::TestParamInfo<StatusLinesCase>& info) { return std::string(info.param.label); });

TEST_F(CommandPipeTest, StatusLinesOfARunawayFirstLineFitTheOutputBuffer) {
  CommandPipeServer& server = Serve();
  StatusLinesText lines = kLines;
  lines[0] = std::string(5000, 'x');
  server.SetStatusLinesSource([&lines] { return lines; });
  auto client = Open();
  ASSERT_NE(client, nullptr);
  const std::string request = kGetStatusLinesCommand;
  ASSERT_TRUE(client->Write(request.data(), request.size(), kPatience));
  std::optional<StatusLinesText> got = ReadStatusLines(*client);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(EncodeStatusLinesReply(*got).size(), kStatusLinesReplyLimit);
  EXPECT_EQ((*got)[0], std::string((*got)[0].size(), 'x'));
  for (size_t i = 1; i < kLines.size(); ++i) EXPECT_EQ((*got)[i], kLines[i]);
}

TEST_F(CommandPipeTest, BeforeAnySentenceTheReplyCarriesTheEpochAndNoAge) {
  Serve();
  auto client = Open();
  ASSERT_NE(client, nullptr);
  LocationRecord got = UnpackLocationRecord(Ask(*client).data());
  EXPECT_EQ(got.gpsTime, (SystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
  EXPECT_EQ(got.positionAge, -1);
}

TEST_F(CommandPipeTest, InvalidGpsTimeGoesOutAsZeroBytes) {
  Serve();
  Feed(kRmcOn31April);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  LocationWire reply = Ask(*client);
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 64, reply.begin() + 80), std::vector<uint8_t>(16, 0));
  EXPECT_NE(UnpackLocationRecord(reply.data()).longitude, 0);
}

TEST_F(CommandPipeTest, SecondClientWaitsWhileOneIsConnectedAndIsServedAfterIt) {
  Serve();
  auto first = Open();
  ASSERT_NE(first, nullptr);
  Ask(*first);  // the server has taken the first client
  auto second = NamedPipeClient::Open(kCommandPipeName, 0ms);
  ASSERT_NE(second, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(second->Write(kCommand.data(), kCommand.size(), kPatience));
  first.reset();
  LocationWire reply{};
  EXPECT_TRUE(second->ReadExactly(reply.data(), reply.size(), kPatience));
  EXPECT_EQ(reply, Expected());
}

TEST_F(CommandPipeTest, ClientThatNeverReadsItsReplyIsDroppedSoOthersGetIn) {
  Serve(200ms);
  auto stuck = Open();
  ASSERT_NE(stuck, nullptr);
  ASSERT_TRUE(stuck->Write(kCommand.data(), kCommand.size(), kPatience));
  ASSERT_TRUE(stuck->Flush(kPatience));

  auto next = Open();  // waits while the stuck client holds the pipe
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Ask(*next), Expected());
  // The dropped client still finds its reply, then the end.
  LocationWire reply{};
  EXPECT_TRUE(stuck->ReadExactly(reply.data(), reply.size(), kPatience));
  size_t count = 1;
  EXPECT_TRUE(stuck->Read(reply.data(), reply.size(), &count, kPatience));
  EXPECT_EQ(count, 0u);
}

// A client of another user that holds the one instance without being
// served: the next client gets in once the limits have run out.
struct HoldingCase {
  const char* label;
  // What the holding client does after connecting; what it goes on doing
  // in the background until the server lets it go is the returned future.
  std::function<std::future<void>(NamedPipeClient&)> hold;
};

void PrintTo(const HoldingCase& value, std::ostream* out) { *out << value.label; }

class HoldingClients : public CommandPipeTest, public testing::WithParamInterface<HoldingCase> {};

TEST_P(HoldingClients, AreDroppedWithinTheLimitsSoTheNextClientIsServed) {
  Serve();
  auto holder = Open();
  ASSERT_NE(holder, nullptr);
  std::future<void> holding = GetParam().hold(*holder);
  // Each limit is about a second: the holder is gone well within this.
  auto next = Open(3s);
  ASSERT_NE(next, nullptr) << "error " << GetLastError();
  EXPECT_EQ(Ask(*next), Expected());
  EXPECT_EQ(holding.wait_for(kPatience), std::future_status::ready);
}

std::future<void> Nothing() {
  std::promise<void> done;
  done.set_value();
  return done.get_future();
}

INSTANTIATE_TEST_SUITE_P(Table, HoldingClients, testing::Values(
    HoldingCase{"NeverAsks", [](NamedPipeClient&) { return Nothing(); }},
    HoldingCase{"NeverReadsItsReply",
                [](NamedPipeClient& client) {
                  EXPECT_TRUE(client.Write(kGetPositionCommand, 11, kPatience));
                  EXPECT_TRUE(client.Flush(kPatience));
                  return Nothing();
                }},
    HoldingCase{"AsksOnlyWhatGetsNoReply",
                [](NamedPipeClient& client) {
                  return std::async(std::launch::async, [&client] {
                    auto end = std::chrono::steady_clock::now() + kPatience;
                    while (std::chrono::steady_clock::now() < end &&
                           client.Write("getposition", 11, kPatience)) {
                      std::this_thread::sleep_for(100ms);
                    }
                  });
                }}),
    [](const testing::TestParamInfo<HoldingCase>& info) { return std::string(info.param.label); });

// A client alone keeps its connection at any pace of requests: here the
// request wait limit is a tenth of a second, and the client asks every
// 0.15 s and every 0.5 s (as one would every 1.5 s and 5 s against the
// limit of a second).
TEST_F(CommandPipeTest, SlowClientAloneKeepsItsConnection) {
  Serve(kReplyReadLimit, 100ms);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  for (auto pause : {150ms, 150ms, 500ms, 500ms}) {
    std::this_thread::sleep_for(pause);
    EXPECT_EQ(Ask(*client), Expected()) << "after a pause of " << pause.count() << " ms";
  }
}

// Once another client waits, a holder that has not asked within the limit
// is let go: it reads the end of the stream, and the waiting client is
// served.
TEST_F(CommandPipeTest, HolderThatDoesNotAskIsLetGoOnceAnotherWaits) {
  Serve(kReplyReadLimit, 300ms);
  auto slow = Open();
  ASSERT_NE(slow, nullptr);
  Ask(*slow);
  std::this_thread::sleep_for(400ms);  // alone past the limit: kept
  auto waiting = Open();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(Ask(*waiting), Expected());
  char byte;
  size_t count = 1;
  EXPECT_TRUE(slow->Read(&byte, 1, &count, kPatience));
  EXPECT_EQ(count, 0u);
}

// Each reply that the client has read gives it the request wait limit
// afresh, so a client that keeps asking at a slow pace stays connected.
TEST_F(CommandPipeTest, EachAnsweredRequestGivesTheClientTheLimitAfresh) {
  Serve(kReplyReadLimit, 600ms);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  for (int request = 0; request < 4; ++request) {
    std::this_thread::sleep_for(300ms);  // together longer than the limit
    EXPECT_EQ(Ask(*client), Expected()) << "request " << request;
  }
}

TEST_F(CommandPipeTest, CloseEndsAWaitForAnUnreadReplyAndLeavesTheLockFree) {
  CommandPipeServer& server = Serve(std::chrono::hours(1));
  auto stuck = Open();
  ASSERT_NE(stuck, nullptr);
  ASSERT_TRUE(stuck->Write(kCommand.data(), kCommand.size(), kPatience));
  ASSERT_TRUE(stuck->Flush(kPatience));

  testing::internal::CaptureStdout();
  std::future<void> closed =
      std::async(std::launch::async, [&] { server.CloseCommandPipe(kCommandPipeName); });
  ASSERT_EQ(closed.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Commandpipe '\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq' closed.\n");
  ASSERT_TRUE(server.pipeListLock.try_lock());
  server.pipeListLock.unlock();
  EXPECT_TRUE(server.pipeCommands.empty());
  EXPECT_TRUE(server.pipeConnections.empty());
  EXPECT_EQ(NamedPipeClient::Open(kCommandPipeName, 0ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

// A pipe that another server holds cannot be created; it is tried again
// and comes once the other has gone.
TEST_F(CommandPipeTest, PipeThatExistsAlreadyComesOnceTheOtherHasGone) {
  auto holder = NamedPipeFactory::Default().CreateNamedPipe(kCommandPipeName);
  ASSERT_NE(holder, nullptr);
  CommandPipeServer server(gps, log, NamedPipeFactory::Default(), kReplyReadLimit, kRequestWaitLimit, 50ms);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(server.CreateCommandPipe(kCommandPipeName));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Error creating Commandpipe '\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq'.\n");
  EXPECT_TRUE(server.pipeCommands.contains(kCommandPipeName));

  holder.reset();
  std::unique_ptr<NamedPipeClient> client;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       !client && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
    client = NamedPipeClient::Open(kCommandPipeName, 0ms);
  }
  ASSERT_NE(client, nullptr) << "error " << GetLastError();
  EXPECT_EQ(Ask(*client), Expected());
  testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  testing::internal::GetCapturedStdout();
}

class CommandPipeLogTest : public CommandPipeTest {
 protected:
  std::string LogPath() const { return root() + "/log/zltr_wm.log"; }

  std::string LogContents() const {
    std::ifstream file(LogPath(), std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }
};

TEST_F(CommandPipeLogTest, EveryRequestIsLoggedAndAnsweredOnesWithTheirValues) {
  log.Enable(true);
  Serve();
  Feed(kGga);
  auto client = Open();
  ASSERT_NE(client, nullptr);
  Ask(*client);
  const std::string other = "hello\nworld";
  ASSERT_TRUE(client->Write(other.data(), other.size(), kPatience));
  EXPECT_EQ(BytesUntilTheEnd(*client), 0u);  // the server has handled both
  EXPECT_EQ(LogContents(),
            "Zeltrano v.1.3 MessageLog:"
            "\r\nOnGpsRequest: Command=GetPosition"
            "\r\nOnGpsRequest: Longitude=11.516667 Latitude=48.117300 Heigth=545.400000 PosAge=0.000000"
            "\r\nOnGpsRequest: Command=hello\nworld");
}

// Only a reply that went out is logged as answered; one that could not be
// sent is not flushed either.
TEST_F(CommandPipeLogTest, ReplyThatCouldNotBeSentIsNotLoggedAsAnswered) {
  using Outcome = ScriptedPipe::Outcome;
  auto owned = std::make_unique<ScriptedPipe>(
      std::vector<Outcome>{ScriptedPipe::Bytes("GetPosition"), ScriptedPipe::Bytes("GetPosition")},
      std::vector<Outcome>{}, std::vector<Outcome>{ScriptedPipe::Error(kErrorBrokenPipe)});
  ScriptedPipe& pipe = *owned;
  OnePipeFactory factory(std::move(owned));
  log.Enable(true);
  Feed(kGga);
  CommandPipeServer server(gps, log, factory);
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  pipe.Begin();
  pipe.WaitUntilScriptDone();
  EXPECT_THAT(pipe.Calls(), testing::ElementsAre("Read", "Write 88", "Read", "Write 88", "Flush", "Read"));
  testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(LogContents(),
            "Zeltrano v.1.3 MessageLog:"
            "\r\nOnGpsRequest: Command=GetPosition"
            "\r\nOnGpsRequest: Command=GetPosition"
            "\r\nOnGpsRequest: Longitude=11.516667 Latitude=48.117300 Heigth=545.400000 PosAge=0.000000");
}

TEST_F(CommandPipeLogTest, WithTheLogOffNothingIsWritten) {
  Serve();
  auto client = Open();
  ASSERT_NE(client, nullptr);
  Ask(*client);
  EXPECT_EQ(BytesUntilTheEnd(*client), 0u);
  EXPECT_NE(access(LogPath().c_str(), F_OK), 0);
}

}  // namespace
}  // namespace zeltrano
