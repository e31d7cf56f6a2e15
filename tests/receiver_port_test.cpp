// The receiver end to end: zeltrano-replay plays a capture into a
// pseudo-terminal linked as COM N, the receiver opens that port, and the
// main thread's event loop runs the watchdog, as in the service.

#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/comm/comm_device.h"
#include "platform/windows/testing/counting_beeper.h"
#include "serial/com_obj.h"
#include "serial/line_framer.h"

namespace zeltrano {
namespace {

constexpr char kOpened[] = "Port erfolgreich ge\xF6" "ffnet.";

size_t EntriesIn(const char* folder) {
  std::error_code error;
  auto entries = std::filesystem::directory_iterator(folder, error);
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

std::string FailureText(uint32_t code) {
  std::string text = "Com Port: ";
  AppendSystemErrorText(text, code);
  return text;
}

// The text of a failed opening after which the port is tried again.
std::string FailureText(uint32_t code, int nextInSeconds) {
  return FailureText(code) + "; n\xE4" "chster Versuch in " + std::to_string(nextInSeconds) + " s.";
}

// A child process of the test in a process group of its own, started with
// fork and exec, with its standard output on a pipe. Signals go to the
// whole group, so that what it started ends with it. Not QProcess: its
// child runs Qt code on this process's memory until it executes (vfork
// semantics), which leaves ThreadSanitizer blind to this thread's locks
// from then on.
class Child {
 public:
  ~Child() {
    if (pid_ > 0) {
      kill(-pid_, SIGCONT);
      Stop(SIGKILL);
    }
    if (out_ >= 0) close(out_);
  }

  // Starts `argv`, argv[0] looked up in PATH; true once it runs.
  bool Start(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(fds[1], STDOUT_FILENO);
      execvp(args[0], args.data());
      _exit(127);
    }
    // Also here, so that the group exists whichever of the two runs first.
    if (pid_ > 0) setpgid(pid_, pid_);
    close(fds[1]);
    out_ = fds[0];
    return pid_ > 0;
  }

  // Waits up to `limit` until its output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd fd{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[256];
      ssize_t got = read(out_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output_.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  void Signal(int signal) {
    if (pid_ > 0) kill(-pid_, signal);
  }

  // Sends `signal` and waits up to five seconds for the end, killing it
  // after that; true when it exited with status 0.
  bool Stop(int signal) {
    if (pid_ <= 0) return false;
    kill(-pid_, signal);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    pid_t ended = 0;
    while ((ended = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
};

// A zeltrano-replay process.
class Replay {
 public:
  ~Replay() {
    Continue();
    Terminate();
  }

  // Starts it and waits until it plays.
  bool Start(const QStringList& arguments) {
    std::vector<std::string> argv{std::string(ZELTRANO_BIN_DIR) + "/zeltrano-replay"};
    for (const QString& argument : arguments) argv.push_back(argument.toStdString());
    return child_.Start(argv) && child_.WaitForOutput("playing into", std::chrono::seconds(5));
  }

  // Waits up to five seconds for its own end; true when it exited with
  // status 0.
  bool Ended() { return child_.Stop(0); }

  void Pause() { child_.Signal(SIGSTOP); }
  void Continue() { child_.Signal(SIGCONT); }
  bool Terminate() { return child_.Stop(SIGTERM); }

 private:
  Child child_;
};

class ReceiverPortTest : public testing::Test {
 protected:
  ReceiverPortTest() {
    // ThreadSanitizer starts a helper thread of its own along with the
    // process's first thread; starting one here keeps it out of the
    // threads the tests count.
    std::thread([] {}).join();
    // A COM port that only a link can provide on this machine.
    for (port = 20; port < 100; ++port) {
      if (access(ComPortDevicePath(port).c_str(), F_OK) != 0) break;
    }
  }

  ~ReceiverPortTest() override { gps.reset(); }

  QStringList ReplayArguments(const char* capture, const char* rate) {
    return {"--port", QString::number(port), "--rate", rate, "--loop",
            QString(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/" + capture};
  }

  ReceiverStatus Location(LocationRecord* record = nullptr) {
    LocationRecord scratch;
    return gps->GetLocation(record != nullptr ? *record : scratch);
  }

  std::string StatusText() {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    return gps->statusText;
  }

  std::string ReadLog(const std::string& name) {
    std::ifstream in(root + "/log/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TemporaryRoot temporaryRoot;
  const std::string root = temporaryRoot.path();
  int32_t port = 0;
  CountingBeeper beeper;
  std::unique_ptr<CGPSGarmin> gps = std::make_unique<CGPSGarmin>(
      SystemClock::Default(), TimerFactory::Default(), beeper);
};

TEST_F(ReceiverPortTest, CaptureReachesGetLocationSilenceReopensAndAGoneLinkIsTriedUntilItReturns) {
  Replay replay;
  ASSERT_TRUE(replay.Start(ReplayArguments("garmin48.log", "10")));
  size_t threads = EntriesIn("/proc/self/task");
  size_t descriptors = EntriesIn("/proc/self/fd");

  ASSERT_EQ(gps->OpenReceiverPort(port, 4800, 0, 1, 1), 1);
  EXPECT_EQ(StatusText(), kOpened);
  EXPECT_EQ(ReadLog("zltr_stat.log"), "Zeltrano v.1.3 StatusLog:\r\nCOM Port " +
                                           std::to_string(port) + " (4800 Baud) erfolgreich ge\xF6" "ffnet.");

  // The capture's fixes: 45 deg 27.458' S, 167 deg 09.165' E, 12.5 to 14.7 m.
  LocationRecord record;
  ASSERT_TRUE(QTest::qWaitFor([&] { return Location(&record) == kPositionValid && record.altitudeValid; },
                              10000));
  EXPECT_NEAR(record.latitude, -(45 + 27.458 / 60), 1e-9);
  EXPECT_NEAR(record.longitude, 167 + 9.165 / 60, 1e-9);
  EXPECT_GE(record.altitude, 12.5);
  EXPECT_LE(record.altitude, 14.7);
  EXPECT_GT(record.fixCount, 0);
  EXPECT_FALSE(ReadLog("zltr_in.log").empty());

  // Silence: the watchdog marks the receiver silent and reopens the port
  // with a beep, every period for as long as the device opens.
  replay.Pause();
  ASSERT_TRUE(QTest::qWaitFor([&] { return beeper.count >= 1; }, 8000));
  LocationRecord silent;
  EXPECT_EQ(Location(&silent), kNoConnection);
  EXPECT_EQ(silent.altitudeValid, 0);
  EXPECT_EQ(silent.errorValid, 0);
  EXPECT_EQ(silent.latitude, record.latitude);
  EXPECT_GE(silent.positionAge, 2);
  EXPECT_GE(silent.fixCount, record.fixCount);
  EXPECT_EQ(StatusText(), kOpened) << "cleared by the silence, set by the reopening";
  ASSERT_TRUE(QTest::qWaitFor([&] { return beeper.count >= 2; }, 8000));
  EXPECT_NE(gps->comObj, nullptr);

  // The receiver speaks again on the reopened port; the count goes on.
  int32_t fixesBefore = silent.fixCount;
  replay.Continue();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Location(&record) == kPositionValid && record.fixCount > fixesBefore; }, 10000));

  // The replay ends and takes the link with it: the next reopening fails
  // with one beep, and the port is tried again every watchdog period
  // without more beeps.
  ASSERT_TRUE(replay.Terminate());
  int beeps = beeper.count;
  ASSERT_TRUE(QTest::qWaitFor([&] { return gps->comObj == nullptr; }, 8000));
  EXPECT_EQ(StatusText(), FailureText(kErrorFileNotFound, 3));
  EXPECT_EQ(beeper.count, beeps + 1);
  EXPECT_EQ(Location(), kNoConnection);
  QTest::qWait(3000);
  EXPECT_EQ(beeper.count, beeps + 1);
  EXPECT_EQ(gps->comObj, nullptr);
  EXPECT_LE(EntriesIn("/proc/self/task"), threads);
  EXPECT_LE(EntriesIn("/proc/self/fd"), descriptors);

  // The receiver comes back on the same port: an attempt finds it.
  Replay back;
  ASSERT_TRUE(back.Start(ReplayArguments("garmin48.log", "10")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return Location(&record) == kPositionValid; }, 10000));
  EXPECT_EQ(beeper.count, beeps + 1);
}

struct UnopenableCase {
  const char* name;
  const char* setup;  // "none", "file", "held", "forbidden"
  int error;
};

class UnopenablePortTest : public ReceiverPortTest,
                           public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePortTest, LeavesAClearStatusTextAndNothingBehind) {
  const UnopenableCase& c = GetParam();
  std::string setup = c.setup;
  if (setup == "forbidden" && geteuid() == 0) GTEST_SKIP() << "root opens any device";
  Replay replay;
  Child holder;
  std::string link = root + "/dosdevices/com" + std::to_string(port);
  if (setup == "file") {
    std::filesystem::create_directories(root + "/dosdevices");
    std::ofstream(root + "/plain") << "x";
    std::filesystem::create_symlink(root + "/plain", link);
  } else if (setup != "none") {
    ASSERT_TRUE(replay.Start(ReplayArguments("garmin48.log", "1")));
    if (setup == "held") {
      ASSERT_TRUE(holder.Start({"flock", "--nonblock", link, "sleep", "30"}));
      // The lock is taken once the command has opened the device.
      ASSERT_TRUE(QTest::qWaitFor([&] { return CommPorts::Default().OpenComPort(port) == nullptr; }, 5000));
    } else {
      ASSERT_EQ(chmod(std::filesystem::read_symlink(link).c_str(), 0), 0);
    }
  }
  size_t threads = EntriesIn("/proc/self/task");
  size_t descriptors = EntriesIn("/proc/self/fd");

  EXPECT_EQ(gps->OpenReceiverPort(port, 4800, 0, 0, 1), 0);
  EXPECT_EQ(StatusText(), FailureText(Win32ErrorFromErrno(c.error), 3));
  EXPECT_EQ(gps->comObj, nullptr);
  EXPECT_EQ(beeper.count, 0);
  // Nothing is left behind; a thread or descriptor of the test's own that
  // ended meanwhile may make fewer.
  EXPECT_LE(EntriesIn("/proc/self/task"), threads);
  EXPECT_LE(EntriesIn("/proc/self/fd"), descriptors);
  holder.Stop(SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(
    ReceiverPort, UnopenablePortTest,
    testing::Values(UnopenableCase{"NoSuchDevice", "none", ENOENT},
                    UnopenableCase{"NotATty", "file", ENOTTY},
                    UnopenableCase{"HeldByAnotherProcess", "held", EBUSY},
                    UnopenableCase{"PermissionDenied", "forbidden", EACCES}),
    [](const testing::TestParamInfo<UnopenableCase>& info) { return std::string(info.param.name); });

TEST_F(ReceiverPortTest, SuccessfulOpeningReplacesTheFailureText) {
  ASSERT_EQ(gps->OpenReceiverPort(port, 4800, 0, 0, 1), 0);
  EXPECT_EQ(StatusText(), FailureText(kErrorFileNotFound, 3));
  Replay replay;
  ASSERT_TRUE(replay.Start(ReplayArguments("garmin48.log", "1")));
  replay.Pause();  // a $GPGGA would replace the text at once
  QTest::qWait(100);
  ASSERT_EQ(gps->OpenReceiverPort(port, 9600, 0, 0, 1), 1);
  EXPECT_EQ(StatusText(), kOpened);
  std::lock_guard<std::mutex> guard(gps->receiverLock);
  EXPECT_EQ(gps->comBaud, 9600);
}

// A port's framing releases a line only once more bytes follow it. Without
// --loop the replay ends its capture so that the last sentence is released
// too, and adds no sentence of its own.
TEST_F(ReceiverPortTest, AReplayWithoutLoopLetsTheCapturesLastSentenceThrough) {
  const std::string lines[] = {
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
      "$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A"};
  std::ofstream(root + "/two-lines.log") << lines[0] << "\n" << lines[1] << "\n";
  Replay replay;
  ASSERT_TRUE(replay.Start({"--port", QString::number(port), "--rate", "0",
                            QString::fromStdString(root + "/two-lines.log")}));

  // The port read as its reader thread reads it, until the replay has ended
  // and the pseudo-terminal hangs up.
  int fd = open((root + "/dosdevices/com" + std::to_string(port)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LineFramer framer;
  std::vector<std::string> delivered;
  for (;;) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, 10000) <= 0) break;
    char buffer[256];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    framer.Append(std::string_view(buffer, static_cast<size_t>(got)));
    framer.Frame([&delivered](const std::string& line) { delivered.push_back(line); });
  }
  close(fd);
  EXPECT_TRUE(replay.Ended());
  EXPECT_EQ(delivered, (std::vector<std::string>{lines[0] + "\r\n", lines[1] + "\r\n"}));
  EXPECT_EQ(framer.pending(), "\r\n");
}

}  // namespace
}  // namespace zeltrano
