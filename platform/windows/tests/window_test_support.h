#pragma once

// Helpers for the window tests: a procedure made of a function, a thread
// that owns one window and serves it, and other processes: any program, or
// the test binary itself running one of its peer tests.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/testing/window_thread.h"
#include "platform/windows/window_system.h"

extern char** environ;

namespace zeltrano::testing {

// A program run with `arguments` (the first is its path) and `environment`
// added to the current environment. Its standard output is collected.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> arguments, const std::vector<std::string>& environment) {
    int fds[2];
    if (arguments.empty() || pipe(fds) != 0) return;
    std::vector<std::string> env = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
    std::vector<char*> argv, envp;
    for (auto& arg : arguments) argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    output_ = fds[0];
  }

  ~ChildProcess() {
    if (pid_ > 0 && !finished_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  bool started() const { return pid_ > 0; }

  // Ends the program with `signal` and waits for it.
  void Kill(int signal) {
    if (pid_ <= 0 || finished_) return;
    kill(pid_, signal);
    if (waitpid(pid_, &status_, 0) == pid_) finished_ = true;
  }

  // Reads the program's output until a line "name=value" has come, at most
  // `limit`; the value, or empty when none came in time. What was read
  // stays part of Output().
  std::string WaitForValue(const std::string& name, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::string value = PeerValueIn(read_, name);
      if (!value.empty() || output_ < 0) return value;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd entry{output_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return PeerValueIn(read_, name);
      read_.append(buffer, static_cast<size_t>(got));
    }
  }

  // True once the program has ended; never waits.
  bool Finished() {
    if (finished_ || pid_ <= 0) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) finished_ = true;
    return finished_;
  }

  // Waits for the end of the program and returns its standard output.
  std::string Output() {
    if (!finished_ && pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) finished_ = true;
    std::string text = read_;
    char buffer[4096];
    ssize_t got;
    while (output_ >= 0 && (got = read(output_, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    return text;
  }

  bool ExitedNormally() const { return ExitStatus() == 0; }
  int ExitStatus() const { return finished_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  static std::string PeerValueIn(const std::string& output, const std::string& name) {
    size_t at = output.find("\n" + name + "=");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    size_t end = output.find('\n', at);
    return end == std::string::npos ? std::string() : output.substr(at, end - at);
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string read_;  // output taken by WaitForValue
  int status_ = 0;
  bool finished_ = false;
};

// This test binary run again with only `test` (usually a DISABLED_ peer
// test) and `environment` added.
class PeerProcess : public ChildProcess {
 public:
  PeerProcess(const std::string& test, const std::vector<std::string>& environment)
      : ChildProcess({SelfPath(), "--gtest_also_run_disabled_tests", "--gtest_filter=" + test}, environment) {}

 private:
  static std::string SelfPath() {
    char exe[4096];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    return length > 0 ? std::string(exe, static_cast<size_t>(length)) : std::string();
  }
};

// Makes a peer process the user "nobody", as another user on the machine.
inline bool BecomeNobody() { return setgid(65534) == 0 && setuid(65534) == 0; }

// The value after "name=" on a line "name=value" of `output`; empty when
// there is none.
inline std::string PeerValue(const std::string& output, const std::string& name) {
  size_t at = output.find("\n" + name + "=");
  if (at == std::string::npos) return {};
  at += name.size() + 2;
  return output.substr(at, output.find('\n', at) - at);
}

}  // namespace zeltrano::testing
