// CPU time of a port object's reader thread on a pseudo-terminal: with the
// port open and nothing arriving (the thread must sleep), and while
// zeltrano-replay feeds it at 115200 baud without pause.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "platform/comm/comm_device.h"
#include "platform/files/paths.h"
#include "serial/com_obj.h"

// Measures the reader thread of a CComObj by reading that thread's own CPU clock before and after
// the benchmark thread sleeps for ten seconds. Machine starts the replay program as a child and
// waits for its port link; only then can the port be opened, with ByteCounter receiving its lines.
// In both benchmarks the port is declared last and so destroyed first, while the counter, the
// child and the temporary root still exist.
extern char** environ;

namespace zeltrano {
namespace {

class ByteCounter : public CObject {
 public:
  // Static because the port takes a plain function and a separate user pointer; that pointer must
  // be the ByteCounter itself, or the cast is invalid.
  static void Count(const std::string& line, CObject* user) {
    static_cast<ByteCounter*>(user)->bytes += line.size();
  }
  // Atomic, since the benchmark reads it while the port is still delivering lines.
  std::atomic<uint64_t> bytes{0};
};

// Returns the CPU time used so far, so callers subtract two readings; 2 s and 500000000 ns give
// 2.5. The result is -1 when the thread's clock cannot be obtained.
double ThreadCpuSeconds(std::thread& thread) {
  clockid_t clock;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return -1;
  timespec used {};
  clock_gettime(clock, &used);
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// A machine root of its own, with the replay's link in it.
struct Machine {
  ~Machine() {
    // Zero means no child was started, and kill with pid 0 would signal this process's own group.
    if (replay > 0) {
      kill(replay, SIGTERM);
      waitpid(replay, nullptr, 0);
    }
  }
  bool StartReplay(int port, const char* baud) {
    std::string program = std::string(ZELTRANO_BIN_DIR) + "/zeltrano-replay";
    std::string portText = std::to_string(port);
    std::string capture = std::string(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/garmin-geko201.log";
    const char* argv[] = {program.c_str(), "--port", portText.c_str(), "--rate", "0", "--baud",
                          baud, "--loop", capture.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    int failed = posix_spawn(&replay, program.c_str(), &actions, nullptr,
                             const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    std::string link = root + "/dosdevices/com" + portText;
    // Polls for at most 500 times 10 ms, about 5 seconds; the link is tested again afterwards
    // because the loop also ends on timeout.
    for (int i = 0; i < 500 && !std::filesystem::is_symlink(link); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::is_symlink(link);
  }
  TemporaryRoot machine;
  // Initialised from the member above, so the two must stay in this order.
  const std::string root = machine.path();
  pid_t replay = 0;
};

constexpr int kPort = 42;

void BM_ReaderIdleOpenPort(benchmark::State& state) {
  Machine machine;
  if (!machine.StartReplay(kPort, "115200")) return state.SkipWithError("no replay");
  kill(machine.replay, SIGSTOP);  // the link stays; nothing arrives
  ByteCounter counter;
  CComObj port(&ByteCounter::Count, &counter);
  if (port.OpenComPort(kPort, 115200, 8, 0, 0, 10) != 1) return state.SkipWithError("no port");
  double before = ThreadCpuSeconds(port.thread);
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(10));
  double used = ThreadCpuSeconds(port.thread) - before;
  // Each iteration sleeps 10 seconds, so dividing by their number gives the cost per 10 seconds:
  // 0.0002 s over one iteration is 200 us.
  state.counters["reader_cpu_us_per_10s"] = used * 1e6 / static_cast<double>(state.iterations());
  // A stopped process does not act on SIGTERM until it is continued; without this the destructor's
  // waitpid would block.
  kill(machine.replay, SIGCONT);
}
BENCHMARK(BM_ReaderIdleOpenPort)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ReaderFedAt115200(benchmark::State& state) {
  Machine machine;
  if (!machine.StartReplay(kPort, "115200")) return state.SkipWithError("no replay");
  ByteCounter counter;
  CComObj port(&ByteCounter::Count, &counter);
  if (port.OpenComPort(kPort, 115200, 8, 0, 0, 10) != 1) return state.SkipWithError("no port");
  // Keeps the first half second after opening out of both figures.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double before = ThreadCpuSeconds(port.thread);
  uint64_t bytesBefore = counter.bytes;
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(10));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double used = ThreadCpuSeconds(port.thread) - before;
  // Divided by the measured wall time, not the nominal 10 seconds: 0.05 s used in 10 s is 0.5
  // percent.
  state.counters["reader_cpu_share_percent"] = 100.0 * used / wall;
  state.counters["delivered_bytes_per_s"] = static_cast<double>(counter.bytes - bytesBefore) / wall;
}
BENCHMARK(BM_ReaderFedAt115200)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
