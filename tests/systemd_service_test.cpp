// The service as systemd runs it, under a temporary machine root: what it
// tells the notification socket, where its output goes, and a receiver that
// is unplugged and plugged back, picked up again by the replug unit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/testing/test_files.h"
#include "service/settings_store.h"
#include "tests/program_runner.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;


// A zeltrano-replay playing a capture into a pseudo-terminal linked as
// COM `port`, in a process group of its own; stopping it removes the link.
class Replay {
 public:
  ~Replay() { Stop(); }

  bool Start(int port, const std::string& link) {
    std::string program = BuiltProgram("zeltrano-replay");
    std::string capture = std::string(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/garmin48.log";
    std::string portText = std::to_string(port);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, STDOUT_FILENO);
      execl(program.c_str(), program.c_str(), "--port", portText.c_str(), "--rate", "10",
            "--loop", capture.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    return pid_ > 0 && WaitFor([&] { return access(link.c_str(), F_OK) == 0; }, 5s);
  }

  // Ends it with SIGTERM; true once it has ended and taken the link along.
  bool Stop() {
    if (pid_ <= 0) return false;
    kill(-pid_, SIGTERM);
    int status = 0;
    bool ended = WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 5s);
    if (!ended) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended;
  }

 private:
  pid_t pid_ = -1;
};

// A datagram socket of the test's own in place of systemd's.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }
  ~NotifySocket() { close(fd_); }

  bool bound() const { return bound_; }

  // Receives messages until one starts with `prefix`; the messages received
  // on the way are kept in `seen`. Empty when none came in time.
  std::optional<std::string> WaitFor(const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd_, POLLIN, 0};
      if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) != 1) {
        return std::nullopt;
      }
      char buffer[4096];
      iovec part{buffer, sizeof buffer};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
      msghdr header{};
      header.msg_iov = &part;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      ssize_t length = recvmsg(fd_, &header, 0);
      if (length < 0) return std::nullopt;
      std::string message(buffer, static_cast<size_t>(length));
      seen.push_back(message);
      // Who sent it, as systemd tells: the program of the sending process.
      cmsghdr* item = CMSG_FIRSTHDR(&header);
      ucred sender{};
      if (item != nullptr && item->cmsg_type == SCM_CREDENTIALS) std::memcpy(&sender, CMSG_DATA(item), sizeof sender);
      std::string program = ReadFile("/proc/" + std::to_string(sender.pid) + "/comm");
      senders.push_back(program.substr(0, program.find('\n')));
      if (message.starts_with(prefix)) return message;
    }
  }

  std::vector<std::string> seen;
  std::vector<std::string> senders;  // the program of each message's sender

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class SystemdServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = root_.path() + "/bin";
    exe_ = LinkExecutableInto(bin_);
    ASSERT_FALSE(exe_.empty());
    mkdir((root_.path() + "/dosdevices").c_str(), 0755);
    ProgramOutcome install = RunProgram({exe_, "-install"});
    ASSERT_NE(install.err.find("Zeltrano Service successfully installed."), std::string::npos)
        << install.err;
    Set("COM Port", std::to_string(kPort));
    Set("Time Sync", "0");
  }

  void TearDown() override {
    Sc("stop");
    unsetenv("NOTIFY_SOCKET");
    unsetenv("JOURNAL_STREAM");
    WaitFor([&] { return State().find("STOPPED") != std::string::npos; });
    const std::string output = ReadFile(root_.path() + "/services/Zeltrano.out");
    EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  }

  ProgramOutcome Sc(const std::string& verb) { return ControlService(verb); }

  std::string State() { return Sc("query").out; }

  void Set(const char* name, const std::string& value) { ASSERT_EQ(SetServiceParameter(name, value), 0); }

  // The receiver status zeltrano-client reports (1 a valid position, 3 no
  // connection), or -1 when it gets none.
  int ClientStatus() {
    ProgramOutcome client = RunProgram({BuiltProgram("zeltrano-client"), "--json"}, 10s);
    size_t at = client.out.find("{\"status\":");
    if (client.exitCode != 0 || at == std::string::npos) return -1;
    return std::atoi(client.out.c_str() + at + 10);
  }

  std::string ComLink() { return root_.path() + "/dosdevices/com" + std::to_string(kPort); }

  static constexpr int kPort = 7;
  TemporaryRoot root_;
  std::string bin_;
  std::string exe_;
};

// What systemd gives the process of a unit: its pid, as the shell's own
// before the shell execs the launcher, and an invocation id.
constexpr char kAsSystemdRunsIt[] = "SYSTEMD_EXEC_PID=$$ INVOCATION_ID=5a4c54525a4c54525a4c54525a4c5452";

TEST_F(SystemdServiceTest, TellsTheNotifySocketItsLifecycle) {
  Replay replay;
  ASSERT_TRUE(replay.Start(kPort, ComLink()));
  NotifySocket systemd(root_.path() + "/notify");
  ASSERT_TRUE(systemd.bound());
  // The launcher as systemd runs it: the unit's process, with the socket.
  std::string command = "NOTIFY_SOCKET='" + root_.path() + "/notify' " + kAsSystemdRunsIt + " exec '" +
                        BuiltProgram("zeltrano-sc") + "' start Zeltrano --foreground";
  auto launcher = std::async(std::launch::async, [&] {
    return RunProgram({"/bin/sh", "-c", command}, 60s);
  });
  ASSERT_TRUE(systemd.WaitFor("READY=1"));
  // The status comes before the service is ready: starting, then running
  // with the receiver's state.
  ASSERT_GE(systemd.seen.size(), 3u);
  EXPECT_EQ(systemd.seen[0], "STATUS=Starting");
  EXPECT_TRUE(systemd.seen[systemd.seen.size() - 2].starts_with("STATUS=Running; "))
      << systemd.seen[systemd.seen.size() - 2];
  // Once the receiver has a fix, the line says where and how old it is.
  std::optional<std::string> fix = systemd.WaitFor("STATUS=Running; fix ");
  ASSERT_TRUE(fix);
  EXPECT_TRUE(fix->ends_with(" s old")) << *fix;
  EXPECT_EQ(fix->find('\n'), std::string::npos) << *fix;

  ASSERT_EQ(Sc("pause").exitCode, 0);
  std::optional<std::string> reloading = systemd.WaitFor("RELOADING=1");
  ASSERT_TRUE(reloading);
  EXPECT_TRUE(reloading->starts_with("RELOADING=1\nMONOTONIC_USEC=")) << *reloading;
  ASSERT_EQ(Sc("continue").exitCode, 0);
  EXPECT_TRUE(systemd.WaitFor("READY=1"));

  ASSERT_EQ(Sc("stop").exitCode, 0);
  EXPECT_TRUE(systemd.WaitFor("STOPPING=1"));
  EXPECT_EQ(launcher.get().exitCode, 0);
  for (const std::string& message : systemd.seen) {
    EXPECT_TRUE(message.starts_with("READY=1") || message.starts_with("RELOADING=1\n") ||
                message.starts_with("STOPPING=1") || message.starts_with("STATUS="))
        << message;
  }
  // Every message comes from the unit's main process, the launcher, so
  // the unit takes them from it alone (NotifyAccess=main).
  for (const std::string& sender : systemd.senders) EXPECT_EQ(sender, "zeltrano-sc");
}

// The beep of a port that cannot be opened (no receiver behind COM 7) goes
// to the service's standard error.
TEST_F(SystemdServiceTest, OutputGoesToTheJournalStreamOfTheLauncher) {
  // The launcher as systemd starts it: its standard error is the stream
  // that JOURNAL_STREAM names.
  std::string command = "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) " + std::string(kAsSystemdRunsIt) +
                        " exec '" +
                        BuiltProgram("zeltrano-sc") + "' start Zeltrano --foreground";
  auto launcher = std::async(std::launch::async, [&] {
    return RunProgram({"/bin/sh", "-c", command}, 60s);
  });
  ASSERT_TRUE(WaitFor([&] { return State().find("RUNNING") != std::string::npos; }));
  ASSERT_EQ(Sc("pause").exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return State().find("PAUSED") != std::string::npos; }));
  ASSERT_EQ(Sc("continue").exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return State().find("RUNNING") != std::string::npos; }));
  ASSERT_EQ(Sc("stop").exitCode, 0);
  ProgramOutcome outcome = launcher.get();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_NE(outcome.err.find('\a'), std::string::npos);
  // The journal's lines, each with its priority, in their order: the port
  // fails at the start and again at the reload's continue.
  size_t at = 0;
  for (const char* line : {"<3>COM Port 7 (4800 Baud) could not be opened: ", "<6>Service started\n",
                           "<5>Service paused", "<3>COM Port 7 (4800 Baud) could not be opened: ",
                           "<5>Service continued with the settings read again\n", "<6>Service stopped\n"}) {
    size_t found = outcome.err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " after " << at << " in\n" << outcome.err;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(ReadFile(root_.path() + "/services/Zeltrano.out").find('\a'), std::string::npos);

  // Without a journal stream the output goes to the service's file, without
  // the journal's lines.
  ASSERT_EQ(Sc("start").exitCode, 0);
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(root_.path() + "/services/Zeltrano.out").find('\a') != std::string::npos;
  }));
}

// The commands of the replug unit, with the zeltrano-sc of this build in
// place of the installed one.
std::vector<std::string> ReplugCommands() {
  std::istringstream unit(ReadFile(std::string(ZELTRANO_SOURCE_DIR) +
                                   "/udev/zeltrano-replug.service"));
  std::vector<std::string> commands;
  for (std::string line; std::getline(unit, line);) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    if (key != "ExecCondition" && key != "ExecStart") continue;
    std::string command = line.substr(equals + 1);
    const std::string installed = "/usr/sbin/zeltrano-sc";
    for (size_t at; (at = command.find(installed)) != std::string::npos;) {
      command.replace(at, installed.size(), BuiltProgram("zeltrano-sc"));
    }
    commands.push_back(command);
  }
  return commands;
}

// Runs the replug unit as systemd does: the condition, then each command;
// false when one of them fails.
bool RunReplugUnit() {
  std::vector<std::string> commands = ReplugCommands();
  EXPECT_EQ(commands.size(), 3u);
  for (const std::string& command : commands) {
    if (RunProgram({"/bin/sh", "-c", command}).exitCode != 0) return false;
  }
  return true;
}

TEST_F(SystemdServiceTest, AReceiverPluggedBackIsPickedUpByTheReplugUnit) {
  Replay replay;
  ASSERT_TRUE(replay.Start(kPort, ComLink()));
  ASSERT_EQ(Sc("start").exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return ClientStatus() == 1; }));

  // Unplugged: the link goes, the receiver reports no connection.
  ASSERT_TRUE(replay.Stop());
  ASSERT_EQ(access(ComLink().c_str(), F_OK), -1);
  ASSERT_TRUE(WaitFor([&] { return ClientStatus() == 3; }));

  // Plugged back: a new pseudo-terminal behind the same link, and what udev
  // starts when the device appears.
  ASSERT_TRUE(replay.Start(kPort, ComLink()));
  ASSERT_TRUE(RunReplugUnit());
  EXPECT_TRUE(WaitFor([&] { return ClientStatus() == 1; }));
  EXPECT_NE(State().find("RUNNING"), std::string::npos);
}

TEST_F(SystemdServiceTest, TheReplugUnitLeavesAPausedOrStoppedServiceAlone) {
  EXPECT_FALSE(RunReplugUnit());  // installed, not started
  EXPECT_NE(State().find("STOPPED"), std::string::npos);

  ASSERT_EQ(Sc("start").exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return State().find("RUNNING") != std::string::npos; }));
  ASSERT_EQ(Sc("pause").exitCode, 0);
  EXPECT_FALSE(RunReplugUnit());
  EXPECT_NE(State().find("PAUSED"), std::string::npos);
}

// The value of the line `field` ("Uid:", "CapEff:") in /proc/<pid>/status.
std::string ProcessStatusField(pid_t pid, const std::string& field) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(field)) {
      size_t value = line.find_first_not_of(" \t", field.size());
      return value == std::string::npos ? std::string() : line.substr(value);
    }
  }
  return {};
}

// The service's process: the one whose program is the installed ImagePath.
pid_t ServiceProcess(const std::string& exe) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline");
    if (cmdline.starts_with(exe + '\0') || cmdline == exe) return std::stoi(name);
  }
  return -1;
}

// Where the runtime folder belongs to a system account, as the Debian
// package lays it out (with the services' output folder), root's start runs
// the service as that account, with CAP_SYS_TIME and CAP_SYS_NICE alone,
// and it answers and takes root's settings all the same; the registry
// stays root's.
TEST_F(SystemdServiceTest, RunsAsTheAccountThatOwnsTheRuntimeFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "only root starts a service as another account";
  const passwd* account = getpwnam("daemon");
  ASSERT_NE(account, nullptr);
  const uid_t uid = account->pw_uid;
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);  // as /var/lib/zeltrano
  for (const char* folder : {"/run", "/services"}) {
    const std::string path = root_.path() + folder;
    mkdir(path.c_str(), 0755);
    ASSERT_EQ(chown(path.c_str(), uid, account->pw_gid), 0) << path;
  }
  Replay replay;
  ASSERT_TRUE(replay.Start(kPort, ComLink()));
  ASSERT_EQ(Sc("start").exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return ClientStatus() == 1; }));

  const pid_t service = ServiceProcess(exe_);
  ASSERT_GT(service, 0);
  const std::string ids = std::to_string(uid) + "\t" + std::to_string(uid) + "\t" + std::to_string(uid);
  EXPECT_TRUE(ProcessStatusField(service, "Uid:").starts_with(ids)) << ProcessStatusField(service, "Uid:");
  // CAP_SYS_NICE (23) and CAP_SYS_TIME (25), nothing else, for good.
  for (const char* field : {"CapEff:", "CapPrm:", "CapAmb:", "CapBnd:"}) {
    EXPECT_EQ(ProcessStatusField(service, field), "0000000002800000") << field;
  }
  // What the launcher and the service made is the account's.
  for (const char* made : {"/run/services/Zeltrano.lock", "/run/services/Zeltrano.process", "/run/wvqr"}) {
    struct stat info {};
    EXPECT_EQ(stat((root_.path() + made).c_str(), &info), 0) << made;
    EXPECT_EQ(info.st_uid, uid) << made;
  }
  // A setting that root changes reaches it at the next continue: a port
  // with no receiver.
  Set("COM Port", "9");
  ASSERT_EQ(Sc("pause").exitCode, 0);
  ASSERT_EQ(Sc("continue").exitCode, 0);
  EXPECT_TRUE(WaitFor([&] { return ClientStatus() == 3; }));
  struct stat registry {};
  ASSERT_EQ(stat((root_.path() + "/registry.db").c_str(), &registry), 0);
  EXPECT_EQ(registry.st_uid, 0u);
  EXPECT_EQ(registry.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace zeltrano
