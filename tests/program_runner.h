#pragma once

#include <chrono>
#include <string>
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

}  // namespace zeltrano
