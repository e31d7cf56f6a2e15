// The service under the manager: the time from `zeltrano-sc start` to the
// first "GetPosition" that the command pipe answers, with the resident
// memory of the running service (no display: Qt's offscreen platform); and
// the round trip of a status query and of an interrogate through the
// service's control endpoint.
//
// Runs the built executable (`zeltrano`, with `zeltrano-sc` beside it in
// ZELTRANO_BIN_DIR: build the target `zeltrano` first) below a temporary
// ZELTRANO_ROOT of its own, installed there for the run and removed after.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "platform/files/paths.h"
#include "platform/services/service_manager.h"

namespace zeltrano {
namespace {

constexpr char kService[] = "Zeltrano";

int RunProgram(const std::vector<std::string>& words) {
  pid_t child = fork();
  if (child == 0) {
    int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    dup2(quiet, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string PipePath() { return RuntimeFolder() + "/wvqr/Mcdkkuyc_BgAejbiHlmq"; }

// Asks the pipe once; the pid of the serving process when it answered.
pid_t AskPosition() {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::string path = PipePath();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  pid_t server = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      write(fd, "GetPosition", 11) == 11) {
    char record[88];
    size_t got = 0;
    while (got < sizeof record) {
      ssize_t n = read(fd, record + got, sizeof record - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ucred peer {};
    socklen_t size = sizeof peer;
    if (got == sizeof record && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0) {
      server = peer.pid;
    }
  }
  close(fd);
  return server;
}

long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

bool Alive(pid_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

class Installed {
 public:
  Installed() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    RunProgram({ZELTRANO_BIN_DIR "/zeltrano", "-install"});
    scm_ = &ServiceControlManager::Default();
    manager_ = scm_->OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
    service_ = scm_->OpenService(manager_, kService, kServiceAllAccess);
  }
  ~Installed() {
    Stop();
    scm_->CloseServiceHandle(service_);
    scm_->CloseServiceHandle(manager_);
    RunProgram({ZELTRANO_BIN_DIR "/zeltrano", "-remove"});
  }
  bool ok() const { return service_ != nullptr; }

  bool Start() { return RunProgram({ZELTRANO_BIN_DIR "/zeltrano-sc", "start", kService}) == 0; }

  // Stops the service and waits until its process has gone.
  void Stop() {
    pid_t pid = AskPosition();
    ServiceStatus status;
    scm_->ControlService(service_, kServiceControlStop, &status);
    while (pid != 0 && Alive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ServiceControlManager& scm() { return *scm_; }
  ScHandle service() const { return service_; }

 private:
  TemporaryRoot root_;
  ServiceControlManager* scm_ = nullptr;
  ScHandle manager_ = nullptr;
  ScHandle service_ = nullptr;
};

Installed* installed = nullptr;

void BM_StartToFirstPosition(benchmark::State& state) {
  if (!installed->ok()) {
    state.SkipWithError("the service could not be installed");
    return;
  }
  long resident = 0;
  for (auto _ : state) {
    if (!installed->Start()) {
      state.SkipWithError("zeltrano-sc start failed");
      return;
    }
    pid_t server = 0;
    // The pipe comes up just after the service reports itself running.
    while ((server = AskPosition()) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    resident = ResidentKiB(server);
    installed->Stop();
    state.ResumeTiming();
  }
  state.counters["resident_KiB"] = static_cast<double>(resident);
}
BENCHMARK(BM_StartToFirstPosition)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryServiceStatus(benchmark::State& state) {
  if (!installed->ok() || !installed->Start()) {
    state.SkipWithError("the service could not be started");
    return;
  }
  ServiceStatus status;
  for (auto _ : state) {
    if (!installed->scm().QueryServiceStatus(installed->service(), &status)) {
      state.SkipWithError("query failed");
      break;
    }
  }
  installed->Stop();
}
BENCHMARK(BM_QueryServiceStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Interrogate(benchmark::State& state) {
  if (!installed->ok() || !installed->Start()) {
    state.SkipWithError("the service could not be started");
    return;
  }
  ServiceStatus status;
  for (auto _ : state) {
    if (!installed->scm().ControlService(installed->service(), kServiceControlInterrogate,
                                         &status)) {
      state.SkipWithError("interrogate failed");
      break;
    }
  }
  installed->Stop();
}
BENCHMARK(BM_Interrogate)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zeltrano::Installed installed;
  zeltrano::installed = &installed;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
