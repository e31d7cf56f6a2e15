// zeltrano-client --watch against the command pipe: one JSON line per
// change of the record, read back with a real JSON parser.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

constexpr const char* kFix1 = "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
constexpr const char* kFix2 = "$GPGGA,120005,4808.000,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
constexpr const char* kNoFix = "$GPGGA,120009,,,,,0,00,,,M,,M,,*47";

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The command pipe with its message log on, so that a test can see how
// often the client has asked.
class ClientWatchTest : public CommandPipeTest {
 protected:
  void SetUp() override {
    CommandPipeTest::SetUp();
    if (access(Tool().c_str(), X_OK) != 0) GTEST_SKIP() << Tool() << " is not built";
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    log.Enable(true);
  }
  void TearDown() override {
    if (watcher_ != nullptr) pclose(watcher_);
    CommandPipeTest::TearDown();
  }

  static std::string Tool() { return std::string(ZELTRANO_BIN_DIR) + "/zeltrano-client"; }

  // Starts the client in the background with its output readable line by
  // line; a client that hangs is ended after 30 s.
  void StartWatching(const std::string& arguments) {
    watcher_ = popen(("timeout 30 " + Tool() + " --watch " + arguments + " 2>" + root() + "/err").c_str(), "r");
    ASSERT_NE(watcher_, nullptr);
  }

  // The next line the client prints; empty when it has ended.
  std::string NextLine() {
    char buffer[4096];
    if (fgets(buffer, sizeof buffer, watcher_) == nullptr) return "";
    output_ += buffer;
    return buffer;
  }

  // Waits for the client's end; its exit status.
  int ExitStatus() {
    for (std::string line = NextLine(); !line.empty(); line = NextLine()) {}
    int status = pclose(watcher_);
    watcher_ = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Each printed line parsed by Python's json module: fix count, status,
  // latitude and the position's age.
  std::string Parsed() {
    std::string lines = root() + "/lines";
    std::ofstream(lines, std::ios::binary) << output_;
    std::string parsed = root() + "/parsed";
    std::string script =
        "import json, sys\n"
        "for line in sys.stdin:\n"
        "    o = json.loads(line)\n"
        "    print(o['fixCount'], o['status'], '%.4f' % o['latitude'], '%g' % o['positionAge'])\n";
    std::ofstream(root() + "/parse.py") << script;
    int status = std::system(("/usr/bin/python3 " + root() + "/parse.py <" + lines + " >" + parsed +
                              " 2>&1").c_str());
    EXPECT_EQ(status, 0) << Slurp(parsed);
    return Slurp(parsed);
  }

  // How many "GetPosition" the pipe has answered.
  size_t Asked() {
    std::string text = Slurp(root() + "/log/zltr_wm.log");
    size_t count = 0;
    for (size_t at = text.find("Command=GetPosition"); at != std::string::npos;
         at = text.find("Command=GetPosition", at + 1)) {
      ++count;
    }
    return count;
  }

  bool WaitUntilAsked(size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < deadline;) {
      if (Asked() >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::string output_;

 private:
  FILE* watcher_ = nullptr;
};

TEST_F(ClientWatchTest, OneLinePerChangeOfTheRecordButNotForItsAgeAlone) {
  Serve();
  Feed(kFix1);
  StartWatching("--interval 0.02 --count 3");
  ASSERT_NE(NextLine(), "");

  // Only the age grows: asked again and again, nothing printed.
  clock.AdvanceSeconds(4);
  ASSERT_TRUE(WaitUntilAsked(Asked() + 3));
  Feed(kFix2);
  ASSERT_NE(NextLine(), "");

  clock.AdvanceSeconds(2);
  Feed(kNoFix);
  EXPECT_EQ(ExitStatus(), 0) << Slurp(root() + "/err");  // after three lines
  EXPECT_EQ(Parsed(),
            "1 1 48.1173 0\n"
            "2 1 48.1333 0\n"
            "2 2 48.1333 2\n");
}

TEST_F(ClientWatchTest, EndsWhenTheServiceGoesAndSaysWhetherItEverAnswered) {
  StartWatching("--interval 0.02");
  EXPECT_EQ(ExitStatus(), 1);
  EXPECT_EQ(output_, "");
  EXPECT_NE(Slurp(root() + "/err").find("cannot be reached"), std::string::npos);

  CommandPipeServer& server = Serve();
  StartWatching("--interval 0.02");
  ASSERT_NE(NextLine(), "");
  server.CloseCommandPipe(kCommandPipeName);
  EXPECT_EQ(ExitStatus(), 0);
  EXPECT_EQ(Parsed(), "0 3 0.0000 -1\n");
}

TEST_F(ClientWatchTest, RawCannotBeWatched) {
  StartWatching("--raw");
  EXPECT_EQ(ExitStatus(), 2);
  const std::string err = Slurp(root() + "/err");
  EXPECT_EQ(err.rfind("zeltrano-client: --watch prints JSON lines, not --raw\nUsage: zeltrano-client", 0), 0u)
      << err;
}

}  // namespace
}  // namespace zeltrano
