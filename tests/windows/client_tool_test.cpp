// zeltrano-client.exe on Windows, run as a child process: through the
// command pipe that this test serves over a receiver with a known fix, and
// through the location request to a status window of this test.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "gps/gps.h"
#include "gps/location_record.h"
#include "gps/nmea_decoder.h"
#include "platform/base/win32_error.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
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

// The console streams of Windows end each line with CR LF.
std::string WithCrLf(const std::string& text) {
  std::string lines;
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  return lines;
}

// The receiver's fix as the client prints it, the same through either way
// of asking.
constexpr char kReadable[] =
    "Status:    1 (position valid)\n"
    "Position:  45.4576333 S, 167.1527500 E\n"
    "Height:    14.7 m above mean sea level, geoid separation 0.0 m\n"
    "Accuracy:  not known\n"
    "GPS time:  2001-06-06T22:53:08Z\n"
    "Age:       0 s\n"
    "Fixes:     1\n";
constexpr char kJson[] =
    "{\"status\":1,\"statusText\":\"position valid\",\"longitude\":167.15275,\"latitude\":-45.457633333333334,"
    "\"altitude\":14.7,\"geoidSeparation\":0,\"altitudeValid\":true,\"horizontalError\":0,\"verticalError\":0,"
    "\"errorValid\":false,\"gpsTime\":\"2001-06-06T22:53:08Z\",\"positionAge\":0,\"fixCount\":1}\n";

std::string Hex(const LocationWire& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

struct ClientRun {
  std::optional<unsigned long> exitCode;
  std::string output;
  std::string errors;
};

class WindowsClientToolTest : public ::testing::Test {
 protected:
  WindowsClientToolTest() {
    DecodeNmeaLine("$GPGGA,225308,4527.458,S,16709.165,E,1,05,2.1,14.7,M,,,,*0B\r\n", &gps);
    DecodeNmeaLine("$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D\r\n", &gps);
  }

  // The 88 bytes as each way of asking brings them, in hex: through the
  // pipe the record's trailer holds the status, through the window the
  // request's result does and the trailer is 0.
  std::string ExpectedRaw(bool window) {
    LocationRecord record;
    const int32_t status = gps.GetLocation(record);
    return Hex(PackLocationRecord(record, window ? 0 : status)) + "\n";
  }

  // Runs zeltrano-client.exe with `arguments`; while it runs this thread
  // serves its windows when `serveWindows`.
  ClientRun RunClient(const std::string& arguments, bool serveWindows = false) {
    ChildProcess child("\"" + testing::ProgramBesideTests("zeltrano-client.exe") + "\" " + arguments);
    EXPECT_TRUE(child.started()) << arguments;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!child.Finished() && std::chrono::steady_clock::now() < deadline) {
      if (serveWindows) {
        WindowSystem::Default().PumpMessages(10ms);
      } else {
        child.Wait(10ms);
      }
    }
    ClientRun run;
    run.exitCode = child.Wait(0ms);
    run.output = child.Output();
    run.errors = child.Errors();
    return run;
  }

  TestClock clock{{2001, 6, 3, 6, 22, 53, 8, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};
  MessageLog log;
};

enum class Form { kReadable, kJson, kRaw };

struct FormCase {
  const char* arguments;
  Form form;
  int replies;
};

const FormCase kForms[] = {
    {"", Form::kReadable, 1},
    {"--json", Form::kJson, 1},
    {"--raw", Form::kRaw, 1},
    {"--json --count 2 --interval 0", Form::kJson, 2},
    {"--raw --count 2 --interval 0", Form::kRaw, 2},
    {"--count 2 --interval 0", Form::kReadable, 2},
};

// What the client prints for `c`, given its raw line: the replies one
// after another, readable ones with an empty line between them.
std::string Expected(const FormCase& c, const std::string& raw) {
  std::string text;
  for (int i = 0; i < c.replies; ++i) {
    switch (c.form) {
      case Form::kReadable:
        text += (i > 0 ? "\n" : "") + std::string(kReadable);
        break;
      case Form::kJson:
        text += kJson;
        break;
      case Form::kRaw:
        text += raw;
        break;
    }
  }
  return WithCrLf(text);
}

TEST_F(WindowsClientToolTest, AsksThroughTheCommandPipeInEachForm) {
  CommandPipeServer server(gps, log);
  ASSERT_TRUE(server.CreateCommandPipe(kCommandPipeName));
  const std::string raw = ExpectedRaw(false);
  for (const FormCase& c : kForms) {
    ClientRun run = RunClient(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << c.arguments << run.errors;
    EXPECT_EQ(run.output, Expected(c, raw)) << c.arguments;
    EXPECT_EQ(run.errors, "") << c.arguments;
  }
  ::testing::internal::CaptureStdout();
  server.CloseCommandPipe(kCommandPipeName);
  ::testing::internal::GetCapturedStdout();
}

TEST_F(WindowsClientToolTest, WithoutTheServiceNamesThePipeAsWindowsKnowsIt) {
  ClientRun run = RunClient("--json");
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors,
            "zeltrano-client: the Zeltrano service cannot be reached: there is no command pipe "
            "\\\\.\\pipe\\wvqr\\Mcdkkuyc_BgAejbiHlmq (is the service running?)\r\n");
}

TEST_F(WindowsClientToolTest, AsksTheStatusWindowThroughItsOwnWindow) {
  ReceiverWindowHost host(gps);
  StatusWindowStandIn procedure(host);
  WindowSystem& windows = WindowSystem::Default();
  const WindowHandle status = windows.CreateWindow(kStatusWindowClass, procedure);
  ASSERT_NE(status, 0u) << GetLastError();
  const std::string raw = ExpectedRaw(true);
  for (const FormCase& c : kForms) {
    ClientRun run = RunClient(std::string("--window ") + c.arguments, true);
    EXPECT_EQ(run.exitCode, 0u) << c.arguments << run.errors;
    EXPECT_EQ(run.output, Expected(c, raw)) << c.arguments;
    EXPECT_EQ(run.errors, "") << c.arguments;
  }
  EXPECT_TRUE(windows.DestroyWindow(status));

  ClientRun run = RunClient("--window --json", true);
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_EQ(run.output, "");
  EXPECT_NE(run.errors.find("zeltrano-client: the Zeltrano service cannot be reached: there is no window of "
                            "class \"GPS:RaRoridOved?\" on this desktop (is the service running?)"),
            std::string::npos)
      << run.errors;
}

}  // namespace
}  // namespace zeltrano
