#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zeltrano {

// What a finished program left behind.
struct ProgramOutcome {
  int exitCode = -1;  // -1 when it did not end normally or in time
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] a path) with the test's environment, standard input
// from /dev/null, and collects its output. A program still running after
// `limit` is killed. With `uid` >= 0 the child drops to that user and group
// first (the caller must be root).
ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(30),
                          int uid = -1);

// The path of one of the built programs ("zeltrano", "zeltrano-sc", ...).
std::string BuiltProgram(const std::string& name);

// Links the built executable into `folder` (made when missing), so that
// the files it writes beside itself land there; its new path, or an empty
// string when the link cannot be made.
std::string LinkExecutableInto(const std::string& folder);

// `zeltrano-sc VERB Zeltrano`.
ProgramOutcome ControlService(const std::string& verb);

// Writes the REG_SZ value `name` of the service's settings with
// zeltrano-reg; the tool's exit status.
int SetServiceParameter(const std::string& name, const std::string& value);

// Asks `condition` every 20 ms until it holds or `limit` has passed; its
// last answer.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace zeltrano
