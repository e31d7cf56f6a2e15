// The executable end to end under a temporary machine root: the start-up
// actions, and the service started, controlled and stopped through the
// service control manager, with a pseudo-terminal as its receiver.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <future>
#include <sstream>
#include <thread>

#include "app/zeltrano_app.h"
#include "gps/location_record.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/base/testing/test_files.h"
#include "platform/files/testing/full_file_system.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/windows/window_system.h"
#include "service/app_texts.h"
#include "service/settings_store.h"
#include "service/status_lines_reply.h"
#include "tests/program_runner.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

const std::string kPipeClosed = "Commandpipe '\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq' closed.\n";

// A machine of the test's own, with the executable linked into a folder of
// it, so that the log files it writes beside itself are the test's too.
class ServiceHostTest : public testing::Test {
 protected:
  void SetUp() override {
    bin_ = root_.path() + "/bin";
    exe_ = LinkExecutableInto(bin_);
    ASSERT_FALSE(exe_.empty());
  }

  void TearDown() override {
    if (ServicePid() > 0) Sc("stop");
    for (int i = 0; i < 100 && ServicePid() > 0; ++i) std::this_thread::sleep_for(50ms);
    // Every process of the executable goes, however many a failure left.
    for (int round = 0; round < 10; ++round) {
      pid_t pid = ServicePid();
      if (pid <= 0) break;
      kill(pid, SIGKILL);
      WaitFor([&] { return ServicePid() != pid; }, 2s);
    }
    if (master_ >= 0) close(master_);
    // A sanitizer report of the service itself ends up in its output.
    const std::string out = ReadFile(root_.path() + "/services/Zeltrano.out");
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
  }

  ProgramOutcome Zeltrano(std::vector<std::string> args, int uid = -1) {
    args.insert(args.begin(), exe_);
    ProgramOutcome outcome = RunProgram(args, 30s, uid);
    EXPECT_EQ(outcome.err.find("Sanitizer"), std::string::npos) << outcome.err;
    return outcome;
  }

  ProgramOutcome Sc(const std::string& verb) { return ControlService(verb); }

  std::string State() { return Sc("query").out; }

  void Install() {
    ProgramOutcome install = Zeltrano({"-INSTALL"});
    ASSERT_NE(install.err.find("Zeltrano Service successfully installed."), std::string::npos)
        << install.err;
  }

  void Start() {
    ProgramOutcome start = Sc("start");
    ASSERT_EQ(start.exitCode, 0) << start.out << start.err;
    ASSERT_TRUE(WaitFor([&] { return State().find("RUNNING") != std::string::npos; }));
  }

  void Set(const char* name, const std::string& value) { ASSERT_EQ(SetServiceParameter(name, value), 0); }

  // The process of the running service, found by its executable.
  pid_t ServicePid() {
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (dirent* entry = readdir(proc)) {
      std::string link = std::string("/proc/") + entry->d_name + "/exe";
      char target[4096];
      ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
      if (length > 0 && std::string(target, static_cast<size_t>(length)) == exe_) {
        found = static_cast<pid_t>(atoi(entry->d_name));
      }
    }
    closedir(proc);
    return found;
  }

  // Asks the command pipe for the location; the status in the trailer.
  // The pipe serves one client at a time and refuses others meanwhile, so
  // a refused connection is tried again for a while.
  std::optional<LocationRecord> GetPosition(int32_t* status) {
    std::optional<LocationRecord> result;
    WaitFor([&] { return (result = AskPipeOnce(status)).has_value(); }, 3s);
    return result;
  }

  std::optional<LocationRecord> AskPipeOnce(int32_t* status) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = root_.path() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq";
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::optional<LocationRecord> result;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, "GetPosition", 11) == 11) {
      uint8_t reply[kLocationRecordSize];
      size_t got = 0;
      timeval timeout{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      while (got < sizeof reply) {
        ssize_t n = read(fd, reply + got, sizeof reply - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == sizeof reply) result = UnpackLocationRecord(reply, status);
    }
    close(fd);
    return result;
  }

  // Asks the command pipe for the status window's lines: the reply read
  // until it is whole.
  std::optional<StatusLinesText> GetStatusLines() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = root_.path() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq";
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::optional<StatusLinesText> lines;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(fd, "GetStatusLines", 14) == 14) {
      timeval timeout{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      std::string reply;
      char buffer[256];
      while (!(lines = DecodeStatusLinesReply(reply))) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        reply.append(buffer, static_cast<size_t>(n));
      }
    }
    close(fd);
    return lines;
  }

  int32_t ReceiverStatusNow() {
    int32_t status = 0;
    return GetPosition(&status) ? status : 0;
  }

  // A receiver on a pseudo-terminal, reachable as COM `port`.
  void AttachReceiver(int port) {
    int slave = -1;
    ASSERT_EQ(openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    std::string devices = root_.path() + "/dosdevices";
    mkdir(devices.c_str(), 0755);
    std::string link = devices + "/com" + std::to_string(port);
    ASSERT_EQ(symlink(ttyname(slave), link.c_str()), 0);
    close(slave);
  }

  void Send(const std::string& sentences) {
    ASSERT_EQ(write(master_, sentences.data(), sentences.size()),
              static_cast<ssize_t>(sentences.size()));
  }

  // Stops the service while the file systems it uses are still there.
  void StopBeforeUnmounting() {
    Sc("stop");
    EXPECT_TRUE(WaitFor([&] { return ServicePid() <= 0; }, 10s));
  }

  size_t Beeps() {
    std::string out = ReadFile(root_.path() + "/services/Zeltrano.out");
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\a'));
  }

  TemporaryRoot root_;
  std::string bin_;
  std::string exe_;
  int master_ = -1;
};

class HelpWords : public ServiceHostTest, public testing::WithParamInterface<const char*> {};

TEST_P(HelpWords, ShowTheUsageTextAndEnd) {
  ProgramOutcome help = Zeltrano({GetParam()});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, UsageText() + "\n" + kPipeClosed);
}

INSTANTIATE_TEST_SUITE_P(Words, HelpWords, testing::Values("-help", "/Help", "help", "HELP"));

class NotHelpWords : public ServiceHostTest, public testing::WithParamInterface<const char*> {};

TEST_P(NotHelpWords, StartTheRunAction) {
  ProgramOutcome run = Zeltrano({GetParam()});
  EXPECT_NE(run.err.find("The Zeltrano Service isn't yet installed.\n"
                         "Type 'Zeltrano -help' for further explanation."),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, kPipeClosed);
  EXPECT_EQ(run.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(Words, NotHelpWords, testing::Values("--help", "-h"));

TEST_F(ServiceHostTest, LastWordWinsAndInstallingTwiceChangesNothing) {
  ProgramOutcome first = Zeltrano({"-edit", "-install"});
  EXPECT_NE(first.err.find("Zeltrano Service successfully installed.\n\n"
                           "Start the Service or reboot the system for activation."),
            std::string::npos)
      << first.err;
  EXPECT_EQ(first.exitCode, 0);
  std::string records = ReadFile(root_.path() + "/registry.db");

  ProgramOutcome second = Zeltrano({"-INSTALL"});
  EXPECT_NE(second.err.find("The Zeltrano Service is already installed.\n"
                            "Type 'Zeltrano -help' for further explanation."),
            std::string::npos)
      << second.err;
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_EQ(ReadFile(root_.path() + "/registry.db"), records);

  ProgramOutcome query = RunProgram({BuiltProgram("zeltrano-reg"), "query", "HKLM\\" + ServiceKeyPath(),
                                     "/v", "ImagePath"});
  EXPECT_NE(query.out.find("\"" + exe_ + "\""), std::string::npos) << query.out;
}

TEST_F(ServiceHostTest, EditWithoutTheServiceShowsNoDialog) {
  ProgramOutcome edit = Zeltrano({"-EDIT"});
  EXPECT_NE(edit.err.find("The Zeltrano Service isn't yet installed."), std::string::npos);
  EXPECT_EQ(edit.out, kPipeClosed);
  EXPECT_EQ(edit.exitCode, 1);
}

TEST_F(ServiceHostTest, EditWithNobodyToAskChangesNothingAndFails) {
  Install();
  ProgramOutcome edit = Zeltrano({"-EDIT"});  // no display, no terminal
  EXPECT_EQ(edit.exitCode, 1);
  EXPECT_NE(edit.err.find("The settings cannot be edited here"), std::string::npos) << edit.err;
  // No settings key was written.
  EXPECT_NE(RunProgram({BuiltProgram("zeltrano-reg"), "query", "HKLM\\" + SettingsKeyPath()}).exitCode,
            0);
}

TEST_F(ServiceHostTest, StartedByHandItOnlyExplains) {
  Install();
  ProgramOutcome run = Zeltrano({});
  EXPECT_NE(run.err.find("Start this Application as Service."), std::string::npos) << run.err;
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_FALSE(PathExists(root_.path() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq"));
}

TEST_F(ServiceHostTest, WithoutRightsTheManagerRefuses) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  chmod(root_.path().c_str(), 0755);
  chmod(bin_.c_str(), 0755);
  ProgramOutcome install = Zeltrano({"-INSTALL"}, 65534);
  EXPECT_NE(install.err.find("Problem contacting Service Control Manager:\n\n"), std::string::npos)
      << install.err;
  EXPECT_EQ(install.exitCode, 1);
  // The system's text follows, without its line end.
  std::string text = install.err.substr(install.err.find(":\n\n") + 3);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_FALSE(PathExists(root_.path() + "/registry.db") &&
               ReadFile(root_.path() + "/registry.db").find("Zeltrano") != std::string::npos);
}

TEST_F(ServiceHostTest, StartWithoutSettingsRunsWithoutReceiver) {
  Install();
  Start();
  EXPECT_TRUE(WaitFor([&] { return ReceiverStatusNow() == kNoConnection; }));
  EXPECT_EQ(Beeps(), 1u);  // port 0 cannot be opened
  int32_t status = 0;
  std::optional<LocationRecord> record = GetPosition(&status);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->positionAge, -1);
  EXPECT_EQ(record->gpsTime, (SystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
}

TEST_F(ServiceHostTest, ThePipeGivesTheStatusWindowsLinesOfTheRunningService) {
  Install();
  AttachReceiver(2);
  Set("COM Port", "2");
  Start();
  const std::string gga = "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  ASSERT_TRUE(WaitFor([&] {
    Send(gga);
    return ReceiverStatusNow() == kPositionValid;
  }));
  std::optional<StatusLinesText> lines = GetStatusLines();
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ((*lines)[0].rfind("$GPGGA,120000,4807.038,N", 0), 0u) << (*lines)[0];
  EXPECT_EQ((*lines)[1], "GPS Port 2 [4800] Status: Position g\xFCltig.");
  EXPECT_EQ((*lines)[2].rfind("GPS Zeit: ", 0), 0u) << (*lines)[2];
  EXPECT_EQ((*lines)[3].rfind("Position: L\xE4nge=11", 0), 0u) << (*lines)[3];
  EXPECT_EQ((*lines)[4], "Genauigkeit: nicht verf\xFCgbar.");
  // The location is still asked as it was.
  int32_t status = 0;
  EXPECT_NEAR(GetPosition(&status)->latitude, 48.1173, 1e-9);
}

TEST_F(ServiceHostTest, PauseAndContinueTakeTheNewSettings) {
  Install();
  Start();
  AttachReceiver(2);
  Set("COM Port", "2");
  Set("Data Log", "1");
  EXPECT_EQ(ReceiverStatusNow(), kNoConnection);  // nothing re-read yet

  EXPECT_NE(Sc("pause").out.find("PAUSED"), std::string::npos);
  EXPECT_NE(Sc("continue").out.find("RUNNING"), std::string::npos);
  const std::string gga = "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  ASSERT_TRUE(WaitFor([&] {
    Send(gga);
    return ReceiverStatusNow() == kPositionValid;
  }));
  int32_t status = 0;
  EXPECT_NEAR(GetPosition(&status)->latitude, 48.1173, 1e-9);

  // The data log is on: the message log in the log folder records the
  // requests, and the port logs the input; the program's folder stays as
  // it was.
  std::string log = ReadFile(root_.path() + "/log/zltr_wm.log");
  EXPECT_EQ(log.rfind("Zeltrano v.1.3 MessageLog:", 0), 0u);
  EXPECT_NE(log.find("\r\nOnGpsRequest: Command=GetPosition"), std::string::npos);
  EXPECT_NE(ReadFile(root_.path() + "/log/zltr_in.log").find("$GPGGA,120000"), std::string::npos);
  EXPECT_FALSE(PathExists(bin_ + "/zltr_wm.log"));
  EXPECT_FALSE(PathExists(bin_ + "/zltr_in.log"));

  // Switched off, then on again by two continues: closed, then truncated
  // with a new header.
  Set("Data Log", "0");
  Sc("pause");
  Sc("continue");
  size_t before = ReadFile(root_.path() + "/log/zltr_wm.log").size();
  ReceiverStatusNow();
  EXPECT_EQ(ReadFile(root_.path() + "/log/zltr_wm.log").size(), before);
  Set("Data Log", "1");
  Sc("pause");
  Sc("continue");
  EXPECT_EQ(ReadFile(root_.path() + "/log/zltr_wm.log"), "Zeltrano v.1.3 MessageLog:");
}

TEST_F(ServiceHostTest, InterrogateAndUnknownControlsChangeNothing) {
  Install();
  Start();
  ProgramOutcome interrogate = Sc("interrogate");
  EXPECT_EQ(interrogate.exitCode, 0);
  EXPECT_NE(interrogate.out.find("STATE : 4  RUNNING"), std::string::npos) << interrogate.out;

  ServiceControlManager& scm = ServiceControlManager::Default();
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ScHandle service = scm.OpenService(manager, kServiceName, kServiceAllAccess);
  ServiceStatus status;
  EXPECT_TRUE(scm.ControlService(service, 200, &status));
  EXPECT_EQ(status.currentState, kServiceRunning);
  EXPECT_FALSE(scm.ControlService(service, 42, &status));
  scm.CloseServiceHandle(service);
  scm.CloseServiceHandle(manager);
  EXPECT_EQ(ReceiverStatusNow(), kNoConnection);
}

// Without a display the service draws nothing and has no Qt in it; the
// picture control takes the drawing on, and writes the status window.
TEST_F(ServiceHostTest, QtComesIntoTheServiceOnlyForAPicture) {
  if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
    GTEST_SKIP() << "the service would draw on the display named";
  }
  auto mapsQt = [](pid_t pid) {
    return ReadFile("/proc/" + std::to_string(pid) + "/maps").find("libQt6") != std::string::npos;
  };
  Install();
  Start();
  const pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(mapsQt(pid));

  ServiceControlManager& scm = ServiceControlManager::Default();
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ScHandle service = scm.OpenService(manager, kServiceName, kServiceAllAccess);
  ServiceStatus status;
  EXPECT_TRUE(scm.ControlService(service, kControlWriteStatusPicture, &status));
  scm.CloseServiceHandle(service);
  scm.CloseServiceHandle(manager);
  const std::string picture = root_.path() + "/run/status-window.png";
  EXPECT_TRUE(WaitFor([&] { return ReadFile(picture).starts_with("\x89PNG\r\n"); }, 10s));
  EXPECT_TRUE(mapsQt(pid));
  EXPECT_EQ(ServicePid(), pid);
}

// A full disk under the message log: every client still gets its answer,
// through the pipe and the window; the log notes once that it stopped,
// and so does the service's output.
TEST_F(ServiceHostTest, AFullDiskUnderTheMessageLogKeepsTheAnswers) {
  if (std::string why = FullFileSystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  const std::string logs = root_.path() + "/log";
  ASSERT_EQ(mkdir(logs.c_str(), 0755), 0);
  FullFileSystem fileSystem(logs);
  ASSERT_TRUE(fileSystem.mounted());
  Install();
  Set("Data Log", "1");
  Start();
  ASSERT_TRUE(WaitFor([&] { return PathExists(logs + "/zltr_wm.log"); }));
  ASSERT_TRUE(fileSystem.Fill());
  // Each request takes two entries, about 110 bytes: the last page of the
  // log is full after some 40 of them.
  for (int request = 0; request < 60; ++request) {
    int32_t status = 0;
    ASSERT_TRUE(GetPosition(&status)) << "request " << request;
    EXPECT_EQ(status, 3);
  }
  ProgramOutcome window = RunProgram({BuiltProgram("zeltrano-client"), "--window", "--json"}, 10s);
  EXPECT_EQ(window.exitCode, 0) << window.err;
  EXPECT_NE(window.out.find("{\"status\":3,"), std::string::npos) << window.out;
  const std::string out = ReadFile(root_.path() + "/services/Zeltrano.out");
  const std::string said = "Message log '" + logs + "/zltr_wm.log': writing failed: No space left on device";
  const size_t first = out.find(said);
  EXPECT_NE(first, std::string::npos) << out;
  EXPECT_EQ(out.find(said, first + 1), std::string::npos) << out;
  StopBeforeUnmounting();
}

// The status window's picture is written to a file of its own that takes
// the place of whatever stands at its name: a FIFO there neither holds the
// service up nor gets the picture, a link does not lead it elsewhere, and a
// full disk leaves the last picture, is said on the service's output and
// fails the control with ERROR_DISK_FULL.
TEST_F(ServiceHostTest, ThePictureReplacesWhatStandsAtItsNameAndAFullDiskLeavesTheLastOne) {
  if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
    GTEST_SKIP() << "the service would draw on the display named";
  }
  const std::string run = root_.path() + "/run";
  const std::string picture = run + "/status-window.png";
  const std::string target = root_.path() + "/target";
  WriteFile(target, "precious");
  std::unique_ptr<FullFileSystem> fileSystem;
  ASSERT_EQ(mkdir(run.c_str(), 0755), 0);
  if (FullFileSystem::Unavailable().empty()) {
    fileSystem = std::make_unique<FullFileSystem>(run);
    ASSERT_TRUE(fileSystem->mounted());
  }
  Install();
  Start();
  // The control's error code, ERROR_SUCCESS when it succeeded.
  auto writePicture = [&] {
    ServiceControlManager& scm = ServiceControlManager::Default();
    ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    ScHandle service = scm.OpenService(manager, kServiceName, kServiceAllAccess);
    ServiceStatus status;
    const bool succeeded = scm.ControlService(service, kControlWriteStatusPicture, &status);
    const uint32_t error = succeeded ? kErrorSuccess : GetLastError();
    EXPECT_EQ(status.currentState, kServiceRunning);
    scm.CloseServiceHandle(service);
    scm.CloseServiceHandle(manager);
    return error;
  };
  auto isPicture = [&] {
    struct stat info {};
    return lstat(picture.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ReadFile(picture).starts_with("\x89PNG\r\n");
  };
  const std::function<void()> plants[] = {
      [&] { ASSERT_EQ(mkfifo(picture.c_str(), 0666), 0); },
      [&] { ASSERT_EQ(symlink(target.c_str(), picture.c_str()), 0); },
  };
  for (const auto& plant : plants) {
    std::remove(picture.c_str());
    plant();
    EXPECT_EQ(writePicture(), kErrorSuccess);
    EXPECT_TRUE(isPicture());  // written before the control returned
    EXPECT_EQ(ReadFile(target), "precious");
    int32_t status = 0;
    EXPECT_TRUE(GetPosition(&status));  // the main thread goes on
  }
  if (!fileSystem) GTEST_SKIP() << FullFileSystem::Unavailable() << " for the full disk";
  const std::string last = ReadFile(picture);
  ASSERT_TRUE(fileSystem->Fill());
  EXPECT_EQ(writePicture(), kErrorDiskFull);
  const std::string said = "Status window picture '" + picture + "': writing failed: No space left on device.";
  EXPECT_NE(ReadFile(root_.path() + "/services/Zeltrano.out").find(said), std::string::npos);
  EXPECT_EQ(ReadFile(picture), last);
  ProgramOutcome sc = RunProgram({BuiltProgram("zeltrano-sc"), "control", "Zeltrano", "128"});
  EXPECT_EQ(sc.exitCode, 1);
  EXPECT_NE(sc.err.find("[SC] ControlService FAILED 112:\n\nNo space left on device"), std::string::npos)
      << sc.err;
  EXPECT_EQ(ReadFile(picture), last);
  EXPECT_NE(State().find("RUNNING"), std::string::npos);
  StopBeforeUnmounting();
}

TEST_F(ServiceHostTest, StopWhilePausedEndsTheProcessCleanly) {
  Install();
  Start();
  pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  Sc("pause");
  EXPECT_NE(Sc("stop").out.find("STOPPED"), std::string::npos);
  EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }));
  // The pipe was closed on the way out, and its socket is gone.
  EXPECT_NE(ReadFile(root_.path() + "/services/Zeltrano.out").find(kPipeClosed), std::string::npos);
  EXPECT_FALSE(PathExists(root_.path() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq"));
}

TEST_F(ServiceHostTest, SecondStartIsRefusedAndAKilledServiceStartsAgain) {
  Install();
  Start();
  EXPECT_NE(Sc("start").exitCode, 0);
  pid_t pid = ServicePid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_TRUE(WaitFor([&] { return State().find("STOPPED") != std::string::npos; }));
  Start();
  EXPECT_TRUE(WaitFor([&] { return ReceiverStatusNow() == kNoConnection; }));
}

TEST_F(ServiceHostTest, RemoveStopsARunningServiceAndRemovesIt) {
  Install();
  Start();
  pid_t pid = ServicePid();
  ProgramOutcome remove = Zeltrano({"-REMOVE"});
  EXPECT_NE(remove.err.find("Zeltrano Service successfully removed."), std::string::npos) << remove.err;
  EXPECT_EQ(remove.exitCode, 0);
  EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }));
  ProgramOutcome again = Zeltrano({"-REMOVE"});
  EXPECT_NE(again.err.find("The Zeltrano Service isn't yet installed."), std::string::npos);
  EXPECT_EQ(again.exitCode, 1);
}

// A registry that a reader of its owner's holds up: -REMOVE cannot mark the
// running service for deletion, says so, and leaves it running and
// installed, never stopped but still there.
TEST_F(ServiceHostTest, ARemoveThatCannotDeleteLeavesTheServiceRunning) {
  Install();
  Start();
  const pid_t pid = ServicePid();
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2((root_.path() + "/registry.db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM key_values;", nullptr, nullptr, nullptr), SQLITE_OK);
  ProgramOutcome remove = Zeltrano({"-REMOVE"});
  sqlite3_close(reader);
  EXPECT_NE(remove.err.find("Problem removing Service Zeltrano:"), std::string::npos) << remove.err;
  EXPECT_EQ(remove.exitCode, 1);
  EXPECT_NE(State().find("RUNNING"), std::string::npos);
  EXPECT_EQ(ServicePid(), pid);
}

// The process of a removed service ends, every time, and takes the record
// with it; the next install and start find nothing of it.
TEST_F(ServiceHostTest, InstallStartRemoveCyclesLeaveNoProcessBehind) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    Install();
    Start();
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ProgramOutcome remove = Zeltrano({"-REMOVE"});
    ASSERT_NE(remove.err.find("Zeltrano Service successfully removed."), std::string::npos)
        << remove.err;
    ASSERT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; })) << "cycle " << cycle;
    ProgramOutcome query = Sc("query");
    EXPECT_NE(query.err.find("FAILED 1060"), std::string::npos) << query.out << query.err;
  }
}

// A start right after a stop brings up a service with everything of its
// own, even while the stopped process is still at its last work (held here
// for a moment, as a busy machine would hold it): the command pipe answers,
// and the message log is the new process's (opened afresh, so it holds that
// process's requests only).
TEST_F(ServiceHostTest, StopAndStartAtOnceBringUpThePipeAndTheLog) {
  Install();
  Set("Data Log", "1");
  Start();
  ServiceControlManager& scm = ServiceControlManager::Default();
  ScHandle manager = scm.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ScHandle service = scm.OpenService(manager, kServiceName, kServiceAllAccess);
  ASSERT_NE(service, nullptr);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    pid_t stopped = ServicePid();
    ASSERT_GT(stopped, 0);
    ServiceStatus status;
    ASSERT_TRUE(scm.ControlService(service, kServiceControlStop, &status));
    ASSERT_EQ(status.currentState, kServiceStopped);
    bool held = kill(stopped, SIGSTOP) == 0;
    std::future<ProgramOutcome> start = std::async(std::launch::async, [&] { return Sc("start"); });
    if (held) {
      std::this_thread::sleep_for(500ms);
      kill(stopped, SIGCONT);
    }
    ProgramOutcome started = start.get();
    ASSERT_EQ(started.exitCode, 0) << started.out << started.err;
    EXPECT_TRUE(WaitFor([&] { return kill(stopped, 0) != 0; }));
    for (int request = 0; request < cycle; ++request) {
      int32_t receiver = 0;
      ASSERT_TRUE(GetPosition(&receiver)) << "cycle " << cycle;
    }
    std::string log = ReadFile(root_.path() + "/log/zltr_wm.log");
    size_t requests = 0;
    for (size_t at = log.find("Command=GetPosition"); at != std::string::npos;
         at = log.find("Command=GetPosition", at + 1)) {
      ++requests;
    }
    EXPECT_EQ(requests, static_cast<size_t>(cycle)) << log;
  }
  scm.CloseServiceHandle(service);
  scm.CloseServiceHandle(manager);
}

// Closing the main window without a stop (a WM_CLOSE, or the close timer,
// from the service's own account) ends the process like a stop.
TEST_F(ServiceHostTest, TheMainWindowClosedWithoutAStopEndsTheService) {
  Install();
  const WindowMessage closings[] = {{kWmClose, 0, 0, nullptr}, {kWmTimer, 113, 0, nullptr}};
  for (const WindowMessage& closing : closings) {
    Start();
    pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    WindowSystem& windows = WindowSystem::Default();
    WindowHandle window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = windows.FindWindow("GPS:RaRoridOved?")) != 0; }));
    ASSERT_TRUE(windows.PostMessage(window, closing.message, closing.wParam, closing.lParam));
    EXPECT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; })) << closing.message;
    EXPECT_NE(State().find("STOPPED"), std::string::npos) << closing.message;
    EXPECT_FALSE(PathExists(root_.path() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq"));
  }
}

}  // namespace
}  // namespace zeltrano
