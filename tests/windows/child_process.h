#pragma once

// A program of this build run as a child process, with its standard output
// and standard error each taken through a pipe of its own. The header
// leaves <windows.h> out, so that its macros (CreateWindow) stay away from
// the tests that include it.

#include <chrono>
#include <future>
#include <optional>
#include <string>

namespace zeltrano::testing {

// The full Windows path of the program `name` (say "zeltrano-client.exe")
// in the folder of the running test program.
std::string ProgramBesideTests(const std::string& name);

class ChildProcess {
 public:
  // Starts `commandLine` (CreateProcessA: the program, quoted when it holds
  // blanks, then its arguments). started() tells whether it runs.
  explicit ChildProcess(const std::string& commandLine);
  // Ends a child that still runs, and waits for it and for its output.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process_ != nullptr; }

  // True once the child has ended; never waits.
  bool Finished();

  // The exit code once the child has ended within `limit`; none if not.
  std::optional<unsigned long> Wait(std::chrono::milliseconds limit);

  // Everything the child wrote to standard output or standard error; waits
  // until it has closed the stream (ended). Each may be taken once.
  std::string Output();
  std::string Errors();

 private:
  void* process_ = nullptr;  // the process HANDLE
  std::future<std::string> output_;
  std::future<std::string> errors_;
};

}  // namespace zeltrano::testing
