// Clients in Python and in C that keep one connection and ask at a slow
// pace, alone on the pipe with its real limits: each request is answered
// on the same connection (as one connection may carry any number of
// requests), and the C client, which writes without MSG_NOSIGNAL, lives.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files/paths.h"
#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

// argv: the pipe's path, then the pause in seconds before each request.
// Prints the number of answers.
constexpr const char* kPythonClient = R"(import socket, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
answers = 0
for pause in [float(p) for p in sys.argv[2:]]:
    time.sleep(pause)
    s.sendall(b"GetPosition")
    got = b""
    while len(got) < 88:
        part = s.recv(88 - len(got))
        if not part:
            print(f"let go after {answers} answers")
            sys.exit(1)
        got += part
    answers += 1
print(f"{answers} answers")
)";

constexpr const char* kCClient = R"(#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct sockaddr_un address;
  char reply[88];
  int answers = 0;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 2;
  for (int i = 2; i < argc; ++i) {
    double pause = atof(argv[i]);
    struct timespec wait = {(time_t)pause, (long)((pause - (time_t)pause) * 1e9)};
    nanosleep(&wait, NULL);
    if (write(fd, "GetPosition", 11) != 11) return 3;
    for (size_t done = 0; done < sizeof reply;) {
      ssize_t got = read(fd, reply + done, sizeof reply - done);
      if (got <= 0) {
        printf("let go after %d answers\n", answers);
        return 1;
      }
      done += (size_t)got;
    }
    ++answers;
  }
  printf("%d answers\n", answers);
  return 0;
}
)";

struct SlowClient {
  const char* label;
  const char* needs;       // a program the test needs
  const char* source;      // written to the file `file`
  const char* file;
  const char* build;       // the command that builds it, or empty
  const char* run;         // the command that runs it
};

void PrintTo(const SlowClient& value, std::ostream* out) { *out << value.label; }

class SlowPipeClients : public CommandPipeTest, public testing::WithParamInterface<SlowClient> {
 protected:
  int Shell(const std::string& commandLine, std::string* output) const {
    std::string out = root() + "/out";
    int status = std::system((commandLine + " >'" + out + "' 2>&1").c_str());
    std::ifstream file(out);
    std::stringstream contents;
    contents << file.rdbuf();
    *output = contents.str();
    if (WIFSIGNALED(status)) *output += "killed by signal " + std::to_string(WTERMSIG(status));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// First request at once, then after 1.5 s, then after 5 s: the pipe's
// limit of a second applies only while another client waits.
TEST_P(SlowPipeClients, OneConnectionAloneIsAnsweredAtEveryPace) {
  const SlowClient& client = GetParam();
  if (std::system((std::string("command -v ") + client.needs + " >/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "needs " << client.needs;
  }
  std::ofstream(root() + "/" + client.file) << client.source;
  std::string output;
  if (*client.build != '\0') {
    ASSERT_EQ(Shell("cd '" + root() + "' && " + client.build, &output), 0) << output;
  }
  Serve();
  std::string path = RuntimeFolder() + "/wvqr/Mcdkkuyc_BgAejbiHlmq";
  int status = Shell("cd '" + root() + "' && " + client.run + " '" + path + "' 0 1.5 5", &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "3 answers\n");
}

INSTANTIATE_TEST_SUITE_P(Table, SlowPipeClients, testing::Values(
    SlowClient{"Python", "python3", kPythonClient, "client.py", "", "python3 client.py"},
    SlowClient{"C", "cc", kCClient, "client.c", "cc -o client client.c", "./client"}),
    [](const testing::TestParamInfo<SlowClient>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zeltrano
