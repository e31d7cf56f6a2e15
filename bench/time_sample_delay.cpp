// Our part of a time sample's delay: from the moment a receiver's first
// byte of a $GPRMC is written to the pseudo-terminal until the moment the
// sample says it arrived (the time the reader thread took that byte off
// the port), with the processor idle and with both cores kept busy. The
// sample goes to a datagram socket of the benchmark's own, where chrony
// would listen. Each iteration is one GPS second: the $GPRMC's first byte
// alone, then the rest of it and a $GPGGA, whose line end lets the $GPRMC
// through; the iteration waits for its sample.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "gps/gps.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "serial/tests/pseudo_terminal.h"

namespace zeltrano {
namespace {

using std::chrono::system_clock;

// chrony's datagram as a 64-bit Linux lays it out.
struct Datagram {
  int64_t seconds, microseconds;
  double offset;
  int32_t pulse, leap, pad, magic;
};

// "$GPRMC,hhmmss.00,A,...,ddmmyy,..." with today's UTC date and the time
// of day `secondOfDay`, so that every iteration has a GPS second of its own.
std::string RmcOfSecond(int secondOfDay) {
  time_t now = system_clock::to_time_t(system_clock::now());
  tm utc{};
  gmtime_r(&now, &utc);
  char text[128];
  std::snprintf(text, sizeof text,
                "$GPRMC,%02d%02d%02d.00,A,4807.038,N,01131.000,E,000.0,084.4,%02d%02d%02d,003.1,W*00\r\n",
                secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60, utc.tm_mday, utc.tm_mon + 1,
                utc.tm_year % 100);
  return text;
}

// Threads that keep every core busy while they live.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
      });
    }
  }
  ~BusyCores() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_FirstByteToSampleTime(benchmark::State& state) {
  TemporaryRoot machine;
  int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = machine.path() + "/chrony.sock";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(listener);
    return state.SkipWithError("no datagram socket");
  }
  timeval patience{2, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

  PseudoTerminal receiver;
  if (!receiver.ok() || !receiver.LinkAs(5)) {
    close(listener);
    return state.SkipWithError("no pseudo-terminal");
  }
  ManualTimerFactory timers;
  CountingBeeper beeper;
  std::vector<double> micros;
  {
    CGPSGarmin gps(SystemClock::Default(), timers, beeper);
    ReceiverOptions options;
    options.chronySocket = path;
    gps.SetReceiverOptions(options);
    if (gps.OpenReceiverPort(5, 4800, 0, 0, 1) != 1) {
      close(listener);
      return state.SkipWithError("no port");
    }
    BusyCores busy(static_cast<int>(state.range(0)));
    const std::string gga = "$GPGGA,000000.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*00\r\n";
    int second = 0;
    for (auto _ : state) {
      std::string rmc = RmcOfSecond(second++ % 86400);
      system_clock::time_point written = system_clock::now();
      receiver.Send(rmc.substr(0, 1));
      receiver.Send(rmc.substr(1) + gga);
      Datagram sample{};
      if (recv(listener, &sample, sizeof sample, 0) != static_cast<ssize_t>(sizeof sample)) {
        state.SkipWithError("no sample");
        break;
      }
      system_clock::time_point stamped(std::chrono::duration_cast<system_clock::duration>(
          std::chrono::seconds(sample.seconds) + std::chrono::microseconds(sample.microseconds)));
      micros.push_back(std::chrono::duration<double, std::micro>(stamped - written).count());
    }
  }
  close(listener);
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["min_us"] = micros.front();
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_FirstByteToSampleTime)
    ->ArgName("busy_cores")
    ->Arg(0)
    ->Arg(2)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
