// zeltrano-session.exe on Windows, run as a child process: the window of
// the status window's class that it makes on this desktop answers a
// client's location request from the command pipe that this test serves,
// makes way for a status window that is there already, and answers status
// 3 with the record before any sentence when the pipe does not answer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gps/gps.h"
#include "gps/location_record.h"
#include "gps/nmea_decoder.h"
#include "platform/pipes/named_pipe.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "platform/windows/win32/win32_window_system.h"
#include "platform/windows/window_system.h"
#include "service/command_pipe.h"
#include "service/message_log.h"
#include "tests/windows/child_process.h"
#include "tests/windows/status_window_stand_in.h"
#include "ui/gps_request.h"
#include "ui/tests/receiver_window_host.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::StatusWindowStandIn;

constexpr uint32_t kWmQueryEndSession = 0x0011;
constexpr uint32_t kWmEndSession = 0x0016;

// Generous bound for what should come at once, so that a fault fails the
// test instead of hanging it.
constexpr std::chrono::milliseconds kPatience = 10s;
// How long a client of the window protocol waits for its answer
// (zeltrano-client does the same): the companion answers within it
// whatever the pipe does.
constexpr std::chrono::milliseconds kClientWait = 5s;

// A client's window: takes the record that the window it asked sends.
class ClientWindow final : public WindowProcedure {
 public:
  LResult WindowProc(WindowHandle, const WindowMessage& message) override {
    if (message.message != kWmCopyData || message.copyData == nullptr) return 0;
    const CopyData& data = *message.copyData;
    if (data.dwData != kLocationDataKind || data.cbData != kLocationRecordSize) return 0;
    LocationWire bytes{};
    std::memcpy(bytes.data(), data.lpData, bytes.size());
    record = bytes;
    return static_cast<LResult>(kLocationDataKind);
  }

  std::optional<LocationWire> record;
};

struct Answer {
  bool answered = false;
  LResult status = 0;
  std::optional<LocationWire> record;
};

class SessionCompanionTest : public ::testing::Test {
 protected:
  SessionCompanionTest() {
    DecodeNmeaLine("$GPGGA,225308,4527.458,S,16709.165,E,1,05,2.1,14.7,M,,,,*0B\r\n", &gps);
    DecodeNmeaLine("$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D\r\n", &gps);
  }

  static std::unique_ptr<ChildProcess> StartCompanion() {
    auto child = std::make_unique<ChildProcess>("\"" + testing::ProgramBesideTests("zeltrano-session.exe") + "\"");
    EXPECT_TRUE(child->started());
    return child;
  }

  // The window of the status window's class that is not `other`, once one
  // is there; 0 when none comes or the companion ends first.
  WindowHandle AwaitCompanionWindow(ChildProcess& companion, WindowHandle other = 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline && !companion.Finished()) {
      const WindowHandle found = windows.FindWindow(kStatusWindowClass);
      if (found != 0 && found != other) return found;
      std::this_thread::sleep_for(20ms);
    }
    return 0;
  }

  // Sends the location request to `server` with a window of this test, as
  // a client on the desktop does, and waits as long as a client waits.
  Answer AskWindow(WindowHandle server) {
    ClientWindow client;
    const WindowHandle me = windows.CreateWindow("ZeltranoSessionTestClient", client);
    EXPECT_NE(me, 0u);
    Answer answer;
    answer.answered = windows.SendMessageTimeout(server, {kGpsRequestMessage, me, 0, nullptr}, kClientWait,
                                                 &answer.status);
    windows.DestroyWindow(me);
    answer.record = client.record;
    return answer;
  }

  // What the command pipe answers, through a client of its own.
  static std::optional<LocationWire> AskPipe() {
    std::unique_ptr<NamedPipeClient> pipe = NamedPipeClient::Open(kCommandPipeName, kPatience);
    if (!pipe) return std::nullopt;
    const std::string command = kGetPositionCommand;
    LocationWire reply{};
    if (!pipe->Write(command.data(), command.size(), kPatience) ||
        !pipe->ReadExactly(reply.data(), reply.size(), kPatience)) {
      return std::nullopt;
    }
    return reply;
  }

  WindowSystem& windows = WindowSystem::Default();
  TestClock clock{{2001, 6, 3, 6, 22, 53, 8, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};
  MessageLog log;
};

TEST_F(SessionCompanionTest, AClientsRequestGetsTheRecordOfThePipeAndTheStatus) {
  CommandPipeServer server(gps, log);
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  std::unique_ptr<ChildProcess> companion = StartCompanion();
  const WindowHandle window = AwaitCompanionWindow(*companion);
  ASSERT_NE(window, 0u) << "the companion made no window";

  const Answer answer = AskWindow(window);
  ASSERT_TRUE(answer.answered);
  EXPECT_EQ(answer.status, kPositionValid);
  ASSERT_TRUE(answer.record.has_value());
  std::optional<LocationWire> piped = AskPipe();
  ASSERT_TRUE(piped.has_value());
  // The same 88 bytes but the trailer, which is 0 in the window's reply.
  int32_t pipedStatus = 0;
  EXPECT_EQ(*answer.record, PackLocationRecord(UnpackLocationRecord(piped->data(), &pipedStatus), 0));
  EXPECT_EQ(pipedStatus, kPositionValid);

  // It agrees to the end of the session and ends with it.
  LResult agreed = 0;
  EXPECT_TRUE(windows.SendMessageTimeout(window, {kWmQueryEndSession, 0, 0, nullptr}, kPatience, &agreed));
  EXPECT_NE(agreed, 0);
  LResult ignored = 0;
  windows.SendMessageTimeout(window, {kWmEndSession, 1, 0, nullptr}, kPatience, &ignored);
  EXPECT_EQ(companion->Wait(kPatience), std::optional<unsigned long>(0));
  EXPECT_EQ(windows.FindWindow(kStatusWindowClass), 0u);

  ::testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(SessionCompanionTest, MakesNoWindowWhereAStatusWindowIsThereAlready) {
  ReceiverWindowHost host(gps);
  StatusWindowStandIn procedure(host);
  const WindowHandle status = windows.CreateWindow(kStatusWindowClass, procedure);
  ASSERT_NE(status, 0u);
  std::unique_ptr<ChildProcess> companion = StartCompanion();
  // It ends at once, leaving the one window there was.
  EXPECT_EQ(companion->Wait(kPatience), std::optional<unsigned long>(0));
  EXPECT_EQ(windows.FindWindow(kStatusWindowClass), status);
  windows.DestroyWindow(status);
}

TEST_F(SessionCompanionTest, ASecondCompanionEndsAndLeavesTheFirstAnswering) {
  std::unique_ptr<ChildProcess> first = StartCompanion();
  const WindowHandle window = AwaitCompanionWindow(*first);
  ASSERT_NE(window, 0u);
  std::unique_ptr<ChildProcess> second = StartCompanion();
  EXPECT_EQ(second->Wait(kPatience), std::optional<unsigned long>(0));
  EXPECT_EQ(windows.FindWindow(kStatusWindowClass), window);
  windows.PostMessage(window, kWmClose, 0, 0);
  EXPECT_EQ(first->Wait(kPatience), std::optional<unsigned long>(0));
}

TEST_F(SessionCompanionTest, TheStatusViewShowsItselfAndAsksForTheLinesAgainAndAgainUntilClosed) {
  std::atomic<int> asked{0};
  CommandPipeServer server(gps, log);
  server.SetStatusLinesSource([&asked] {
    ++asked;
    return StatusLinesText{"$GPGGA,225308", "GPS Port 7 [4800] Status: Position g\xFCltig.", "c", "d", "e"};
  });
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  ChildProcess view("\"" + testing::ProgramBesideTests("zeltrano-session.exe") + "\" -status");
  ASSERT_TRUE(view.started());

  // The view's window has a class of its own, so that it never answers
  // the location request in the companion's place.
  WindowHandle window = 0;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (window == 0 && std::chrono::steady_clock::now() < deadline && !view.Finished()) {
    window = windows.FindWindow("Zeltrano:SessionStatus");
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(window, 0u);
  EXPECT_EQ(windows.FindWindow(kStatusWindowClass), 0u);
  HWND shown = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  char caption[32] = {};
  ::GetWindowTextA(shown, caption, sizeof caption);
  EXPECT_STREQ(caption, "Zeltrano");

  // Each refresh asks the pipe afresh.
  while (asked < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_GE(asked, 3);
  EXPECT_TRUE(::IsWindowVisible(shown));

  windows.PostMessage(window, kWmClose, 0, 0);
  EXPECT_EQ(view.Wait(kPatience), std::optional<unsigned long>(0));
  ::testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  ::testing::internal::GetCapturedStdout();
}

// A pipe that no service serves, and one whose server never answers.
enum class Silence { kNoPipe, kPipeThatNeverAnswers };

class SilentService : public SessionCompanionTest, public ::testing::WithParamInterface<Silence> {};

TEST_P(SilentService, GetsStatus3AndTheRecordBeforeAnySentenceWithinTheClientsWait) {
  std::unique_ptr<NamedPipe> mute;
  if (GetParam() == Silence::kPipeThatNeverAnswers) {
    mute = NamedPipeFactory::Default().CreateNamedPipe(kCommandPipeName);
    ASSERT_NE(mute, nullptr) << GetLastError();
  }
  std::unique_ptr<ChildProcess> companion = StartCompanion();
  const WindowHandle window = AwaitCompanionWindow(*companion);
  ASSERT_NE(window, 0u);

  // A receiver that has seen nothing: the record before any sentence.
  CGPSGarmin fresh{clock, timers, beeper};
  LocationRecord beforeAnySentence;
  ASSERT_EQ(fresh.GetLocation(beforeAnySentence), kNoConnection);

  // Twice, so that the second comes after the companion's copy is stale.
  for (int request = 0; request < 2; ++request) {
    const Answer answer = AskWindow(window);
    ASSERT_TRUE(answer.answered) << "request " << request;
    EXPECT_EQ(answer.status, kNoConnection);
    ASSERT_TRUE(answer.record.has_value());
    EXPECT_EQ(*answer.record, PackLocationRecord(beforeAnySentence, 0));
    std::this_thread::sleep_for(150ms);
  }
  windows.PostMessage(window, kWmClose, 0, 0);
  EXPECT_EQ(companion->Wait(kPatience), std::optional<unsigned long>(0));
}

INSTANTIATE_TEST_SUITE_P(Table, SilentService, ::testing::Values(Silence::kNoPipe, Silence::kPipeThatNeverAnswers),
                         [](const ::testing::TestParamInfo<Silence>& info) {
                           return info.param == Silence::kNoPipe ? "NoPipe" : "PipeThatNeverAnswers";
                         });

}  // namespace
}  // namespace zeltrano
