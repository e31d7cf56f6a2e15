/*
 * Runs the built programs as child processes for the integration tests and hands back their output
 * and exit status. RunProgram does the work; the helpers for the service and its settings only put
 * together command lines for it.
 */
#include "tests/program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/settings_store.h"

namespace zeltrano {

ProgramOutcome RunProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          int uid) {
  ProgramOutcome outcome;
  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the new program; the copies that dup2 makes on 0, 1
  // and 2 do not inherit the flag and stay open.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The group changes first, since setuid gives up the right to do so.
    if (uid >= 0 && (setgid(static_cast<gid_t>(uid)) != 0 || setuid(static_cast<uid_t>(uid)) != 0)) {
      _exit(126);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; the caller sees 127 as an ordinary exit code.
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    // Both pipes are watched together, so a child that fills one cannot block while the other is
    // being read. A timeout or an interrupted poll returns to the deadline check.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so a finished stream no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!killed && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

std::string BuiltProgram(const std::string& name) { return std::string(ZELTRANO_BIN_DIR) + "/" + name; }

std::string LinkExecutableInto(const std::string& folder) {
  // The result is ignored because the folder may already exist; if it cannot be made, the links
  // below fail.
  mkdir(folder.c_str(), 0755);
  std::string exe = folder + "/zeltrano";
  // The drawing module lies beside the executable, which loads it from there.
  if (link(BuiltProgram("zeltrano-gui.so").c_str(), (folder + "/zeltrano-gui.so").c_str()) != 0) return {};
  return link(BuiltProgram("zeltrano").c_str(), exe.c_str()) == 0 ? exe : std::string();
}

ProgramOutcome ControlService(const std::string& verb) {
  return RunProgram({BuiltProgram("zeltrano-sc"), verb, "Zeltrano"});
}

int SetServiceParameter(const std::string& name, const std::string& value) {
  return RunProgram({BuiltProgram("zeltrano-reg"), "add", "HKLM\\" + SettingsKeyPath(), "/v", name,
                     "/d", value, "/f"})
      .exitCode;
}

}  // namespace zeltrano
