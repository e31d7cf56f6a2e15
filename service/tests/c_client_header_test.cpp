// A client in C (and in C++) built against the installed public header
// reads the location from a live command pipe.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/format.h"
#include "platform/files/paths.h"
#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

// South and west, so that the coordinates are negative and a sign lost on the way to the client
// would show.
constexpr const char* kGga = "$GPGGA,120000,4807.038,S,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47";
constexpr const char* kRme = "$PGRME,15.0,M,45.0,M,25.0,M*1D";
// GGA gives only a time of day; this sentence also has a date field, for the date that the client
// prints.
constexpr const char* kRmc = "$GPRMC,120001,A,4807.038,S,01131.000,W,022.4,084.4,151226,003.1,W*6A";

// Prints the status the function returns, every field by name, then the
// record's bytes in hex.
constexpr const char* kClient = R"(#include <stdio.h>
#include <zeltrano/location_record.h>

int main(int argc, char** argv) {
  struct zeltrano_location_record r;
  const unsigned char* bytes = (const unsigned char*)&r;
  int status = zeltrano_ask_pipe(argc > 1 ? argv[1] : NULL, &r);
  int i;
  if (status < 0) {
    perror("zeltrano_ask_pipe");
    return 1;
  }
  printf("%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d "
         "%u-%u-%u-%u %u:%u:%u.%u %d %d\n",
         status, r.longitude, r.latitude, r.altitude, r.geoid_separation, r.horizontal_error,
         r.vertical_error, r.position_age, (int)r.altitude_valid, (int)r.error_valid,
         (unsigned)r.gps_time.year, (unsigned)r.gps_time.month, (unsigned)r.gps_time.day_of_week,
         (unsigned)r.gps_time.day, (unsigned)r.gps_time.hour, (unsigned)r.gps_time.minute,
         (unsigned)r.gps_time.second, (unsigned)r.gps_time.milliseconds, (int)r.fix_count,
         (int)r.status);
  for (i = 0; i < ZELTRANO_LOCATION_RECORD_SIZE; ++i) printf("%02x", bytes[i]);
  printf("\n");
  return 0;
}
)";

// The file's bytes unchanged; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// One shell command's result: its exit status, or -1 when it did not exit normally, and its
// standard output and error together.
struct Outcome {
  int exitStatus;
  std::string out;
};

// Installs the development component into a prefix below the test's root and writes the client's
// source beside it, so the tests compile against the installed header and not the source tree. Run
// executes the shell commands, Cflags supplies the include path, and ExpectedLine formats the
// fixture's own record just as the client prints the one it received.
class CClientHeaderTest : public CommandPipeTest {
 protected:
  void SetUp() override {
    CommandPipeTest::SetUp();
    // The && chain fails as soon as one tool is missing. Skipping in SetUp also keeps the test's
    // body from running.
    if (std::system("command -v cc >/dev/null && command -v c++ >/dev/null && "
                    "command -v pkg-config >/dev/null") != 0) {
      GTEST_SKIP() << "needs cc, c++ and pkg-config";
    }
    prefix_ = root() + "/prefix";
    std::string build = std::string(ZELTRANO_BIN_DIR) + "/..";
    Outcome install = Run("cmake --install '" + build + "' --component development --prefix '" +
                          prefix_ + "'");
    // A fatal failure in SetUp keeps the body from running, so no test compiles against an
    // incomplete prefix.
    ASSERT_EQ(install.exitStatus, 0) << install.out;
    // The temporary stream is closed at the end of this statement, so the source is complete on
    // disk before a compiler reads it.
    std::ofstream(root() + "/client.c") << kClient;
  }

  // `commandLine` should be a single command, because the redirection added to it binds only to
  // the last command of a list. Each call overwrites the same output file, so its text is read
  // back before returning.
  Outcome Run(const std::string& commandLine) const {
    std::string out = root() + "/out";
    int status = std::system((commandLine + " >'" + out + "' 2>&1").c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out)};
  }

  // The compiler's flags as the installed pkg-config file gives them.
  std::string Cflags() const {
    // The shell that Run starts expands this substitution. It must stay outside quotes in the
    // command, so that several flags split into separate arguments.
    return "$(PKG_CONFIG_PATH='" + prefix_ + "/share/pkgconfig' pkg-config --cflags zeltrano)";
  }

  // What the client should print for the record that the pipe sends now.
  std::string ExpectedLine() {
    LocationRecord record;
    int status = gps.GetLocation(record);
    const SystemTime& t = record.gpsTime;
    // The format has to match the printf in kClient field by field. 17 significant digits tell any
    // two different doubles apart, so equal text means equal values. The status stands at both
    // ends: first as the function's return value, last as the record's own field.
    std::string line = StringPrintf(
        "%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d %d %u-%u-%u-%u %u:%u:%u.%u %d %d\n", status,
        record.longitude, record.latitude, record.altitude, record.geoidSeparation,
        record.horizontalError, record.verticalError, record.positionAge, record.altitudeValid,
        record.errorValid, t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second,
        t.milliseconds, record.fixCount, status);
    // The hex dump compares the whole packed record, so a difference in layout shows even where
    // the printed fields agree.
    for (uint8_t byte : PackLocationRecord(record, status)) line += StringPrintf("%02x", byte);
    return line + "\n";
  }

  std::string prefix_;
};

TEST_F(CClientHeaderTest, TheInstalledHeaderAndPkgConfigFileAreThere) {
  EXPECT_EQ(access((prefix_ + "/include/zeltrano/location_record.h").c_str(), R_OK), 0);
  Outcome cflags = Run("PKG_CONFIG_PATH='" + prefix_ + "/share/pkgconfig' pkg-config --cflags zeltrano");
  EXPECT_EQ(cflags.exitStatus, 0) << cflags.out;
  // Only some include path is required here; whether it is the right one shows when the client is
  // compiled.
  EXPECT_NE(cflags.out.find("/include"), std::string::npos) << cflags.out;
}

TEST_F(CClientHeaderTest, AClientReadsTheRecordThatGetLocationGives) {
  struct Compiler {
    const char* name;
    const char* command;
  };
  // -Werror with -pedantic turns a warning from the installed header into a failed build. The -x
  // option sets the language, as the same client.c is also compiled as C++.
  const Compiler compilers[] = {
      {"C99", "cc -std=c99 -pedantic -Wall -Wextra -Werror -x c"},
      {"C11", "cc -std=c11 -pedantic -Wall -Wextra -Werror -x c"},
      {"C++17", "c++ -std=c++17 -pedantic -Wall -Wextra -Werror -x c++"},
  };
  Serve();
  Feed(kGga);
  Feed(kRme);
  Feed(kRmc);
  // Gives the position an age other than 0 to carry over. The exact comparison below needs that
  // age to stay the same while the compilers run.
  clock.AdvanceSeconds(7);
  for (const Compiler& compiler : compilers) {
    SCOPED_TRACE(compiler.name);
    // A program name for each compiler, so that no pass can run the binary of an earlier one.
    std::string program = root() + "/client-" + compiler.name;
    Outcome built = Run(std::string(compiler.command) + " " + Cflags() + " '" + root() +
                        "/client.c' -o '" + program + "'");
    ASSERT_EQ(built.exitStatus, 0) << built.out;
    // The client hands its first argument to zeltrano_ask_pipe, which directs it to this fixture's
    // pipe.
    Outcome asked = Run("'" + program + "' '" + RuntimeFolder() + "'");
    EXPECT_EQ(asked.exitStatus, 0) << asked.out;
    EXPECT_EQ(asked.out, ExpectedLine());
  }
}

// Serve is not called, so no pipe exists: the function returns a negative status, and the client
// prints the error and exits with 1.
TEST_F(CClientHeaderTest, WithoutAServiceTheFunctionReturnsMinusOne) {
  std::string program = root() + "/client";
  Outcome built = Run("cc -std=c99 -x c " + Cflags() + " '" + root() + "/client.c' -o '" + program + "'");
  ASSERT_EQ(built.exitStatus, 0) << built.out;
  Outcome asked = Run("'" + program + "' '" + RuntimeFolder() + "'");
  EXPECT_EQ(asked.exitStatus, 1);
  // perror adds the text for errno, so this also checks that the function leaves the cause there
  // for its caller.
  EXPECT_NE(asked.out.find("zeltrano_ask_pipe: No such file or directory"), std::string::npos)
      << asked.out;
}

}  // namespace
}  // namespace zeltrano
