// zeltrano-client, and a plain socat, asking the command pipe.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

constexpr const char* kGga = "$GPGGA,120000,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47";
constexpr const char* kRme = "$PGRME,15.0,M,45.0,M,25.0,M*1D";
// Time 120001 and date 151226 are what the tool prints as 2026-12-15T12:00:01Z.
constexpr const char* kRmc = "$GPRMC,120001,A,4807.038,S,01131.000,W,022.4,084.4,151226,003.1,W*6A";

struct Outcome {
  int exitStatus;
  std::string out;
  std::string err;
};

class ClientToolTest : public CommandPipeTest {
 protected:
  // A tool that is missing or not executable skips the test instead of failing it. The base set-up
  // runs first, since the tests rely on the folder it prepares.
  void SetUp() override {
    CommandPipeTest::SetUp();
    if (access(Tool().c_str(), X_OK) != 0) GTEST_SKIP() << Tool() << " is not built";
  }

  static std::string Tool() { return std::string(ZELTRANO_BIN_DIR) + "/zeltrano-client"; }

  // A file that cannot be opened gives an empty string, not an error.
  std::string Slurp(const std::string& path) const {
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
  }

  // Runs a shell command line with ZELTRANO_ROOT pointing at the test's
  // folder, as the fixture has set it.
  Outcome Run(const std::string& commandLine) {
    std::string out = root() + "/out", err = root() + "/err";
    // The redirections stand at the end of the line, so in a pipeline they apply to the last
    // command alone, and the exit status is that command's too.
    int status = std::system((commandLine + " >" + out + " 2>" + err).c_str());
    // -1 marks a shell that did not exit normally; it can't be mistaken for an exit status, which
    // is 0 to 255.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  }

  static std::string Hex(const LocationWire& bytes) {
    std::string text;
    // High four bits first, in lower case: byte 0x4a becomes "4a", the form that od -tx1 prints as
    // well.
    for (uint8_t byte : bytes) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
  }

  // The clock moves on only after the last sentence, which gives the fix the age of 7 s that the
  // tests expect.
  void FeedFix() {
    Feed(kGga);
    Feed(kRme);
    Feed(kRmc);
    clock.AdvanceSeconds(7);
  }
};

TEST_F(ClientToolTest, ReadableByDefault) {
  Serve();
  FeedFix();
  Outcome run = Run(Tool());
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The sentences hold degrees and minutes: 4807.038 is 48 + 7.038 / 60 = 48.1173, and 01131.000
  // is 11 + 31 / 60 = 11.5166667. The GPS time comes from the sentence, not from the test clock,
  // which stands at 12:00:07 by now.
  EXPECT_EQ(run.out,
            "Status:    1 (position valid)\n"
            "Position:  48.1173000 S, 11.5166667 W\n"
            "Height:    545.4 m above mean sea level, geoid separation 46.9 m\n"
            "Accuracy:  horizontal 15.0 m, vertical 45.0 m\n"
            "GPS time:  2026-12-15T12:00:01Z\n"
            "Age:       7 s\n"
            "Fixes:     1\n");
}

TEST_F(ClientToolTest, ReadableBeforeAnySentence) {
  Serve();
  Outcome run = Run(Tool());
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out,
            "Status:    3 (no connection)\n"
            "Position:  0.0000000 N, 0.0000000 E\n"
            "Height:    not known\n"
            "Accuracy:  not known\n"
            "GPS time:  1899-12-30T00:00:00Z\n"
            "Age:       no fix yet\n"
            "Fixes:     0\n");
}

TEST_F(ClientToolTest, AgeAfterTheClockWasSetBackIsNegativeNotMissing) {
  Serve();
  // The third field is the day of the week, 2 for Tuesday. The fix comes at 12:00:00 and the
  // question at 11:59:30, hence -30 s. A record without a fix has an age of -1, so treating every
  // negative age as missing would lose this one.
  clock.SetNow({2026, 12, 2, 15, 12, 0, 0, 0});
  Feed(kGga);
  clock.SetNow({2026, 12, 2, 15, 11, 59, 30, 0});
  Outcome run = Run(Tool());
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_NE(run.out.find("\nAge:       -30 s\n"), std::string::npos) << run.out;
}

TEST_F(ClientToolTest, JsonOnOneLine) {
  Serve();
  FeedFix();
  Outcome run = Run(Tool() + " --json");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // South and west appear as negative numbers here, where the readable form prints letters
  // instead.
  EXPECT_EQ(run.out,
            "{\"status\":1,\"statusText\":\"position valid\",\"longitude\":-11.516666666666667,"
            "\"latitude\":-48.1173,\"altitude\":545.4,\"geoidSeparation\":46.9,\"altitudeValid\":true,"
            "\"horizontalError\":15,\"verticalError\":45,\"errorValid\":true,"
            "\"gpsTime\":\"2026-12-15T12:00:01Z\",\"positionAge\":7,\"fixCount\":1}\n");
}

TEST_F(ClientToolTest, RawRepeatedWithCount) {
  Serve();
  FeedFix();
  Outcome run = Run(Tool() + " --raw --count 3 --interval 0");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  // The test clock stands still, so all three replies carry the same age and equal the record
  // packed after the tool has ended.
  std::string line = Hex(Expected()) + "\n";
  EXPECT_EQ(run.out, line + line + line);
}

TEST_F(ClientToolTest, ServiceNotRunningIsAClearFailure) {
  // Serve is deliberately not called, so there is no pipe to connect to.
  Outcome run = Run(Tool());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("cannot be reached"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("is the service running?"), std::string::npos) << run.err;
}

TEST_F(ClientToolTest, WrongCommandLineShowsTheFaultThenTheUsage) {
  // In turn: a missing value, a negative count, an interval that is no number, and an unknown
  // option.
  for (const char* arguments : {" --count", " --count -1", " --interval x", " --bogus"}) {
    Outcome run = Run(Tool() + arguments);
    EXPECT_EQ(run.exitStatus, 2) << arguments;
    // rfind with position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(run.err.rfind("zeltrano-client: ", 0), 0u) << arguments;
    // The usage must follow the first line feed, which keeps the fault message to one line.
    EXPECT_EQ(run.err.find("\nUsage: zeltrano-client"), run.err.find('\n')) << arguments;
  }
}

TEST_F(ClientToolTest, AnyProgramCanAskWithSocat) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "socat is not installed";
  Serve();
  FeedFix();
  // printf adds no line feed, which matters because only the exact command word is answered. -v
  // stops od from shortening repeated rows to "*", and tr removes its spaces and line ends so that
  // the text compares with Hex.
  Outcome run = Run("printf GetPosition | socat -t 5 - UNIX-CONNECT:" + root() +
                    "/run/wvqr/Mcdkkuyc_BgAejbiHlmq | od -An -v -tx1 | tr -d ' \\n'");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.out, Hex(Expected()));
}

}  // namespace
}  // namespace zeltrano
