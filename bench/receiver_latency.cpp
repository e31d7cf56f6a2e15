// Latency from the moment the line feed that releases a sentence is
// written to the pseudo-terminal until GetLocation reflects that sentence.
// A sentence is released by the event-character wake-up of the next
// sentence's line feed, so each sample writes the next $GPGGA up to its
// line end, starts the clock, writes the line feed and two characters,
// and waits until the fix count has grown.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "gps/gps.h"
#include "platform/files/paths.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

int32_t FixCount(CGPSGarmin& gps) {
  std::lock_guard<std::mutex> guard(gps.receiverLock);
  return gps.fixCount;
}

void BM_LineFeedToGetLocation(benchmark::State& state) {
  TemporaryRoot machine;
  const std::string root = machine.path();
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name, sizeof name) != 0) {
    return state.SkipWithError("no pseudo-terminal");
  }
  std::filesystem::create_directories(root + "/dosdevices");
  std::filesystem::create_symlink(name, root + "/dosdevices/com5");

  ManualTimerFactory timers;
  CountingBeeper beeper;
  std::vector<double> micros;
  {
    CGPSGarmin gps(SystemClock::Default(), timers, beeper);
    if (gps.OpenReceiverPort(5, 4800, 0, 0, 1) != 1) return state.SkipWithError("no port");
    const std::string body = "GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r";
    WriteAll(master, "$" + body + "\n$");  // the first sentence, waiting
    for (auto _ : state) {
      int32_t before = FixCount(gps);
      WriteAll(master, body);
      Clock::time_point start = Clock::now();
      WriteAll(master, "\n$");
      while (FixCount(gps) == before) std::this_thread::yield();
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
  }
  close(master);
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_LineFeedToGetLocation)->Iterations(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
