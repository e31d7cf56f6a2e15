// Round trips through the command pipe: "GetPosition" written, the 88-byte
// reply read, on one connection. Reports round trips per second and the
// 50th and 99th percentile of the latency, alone and while a replay feeds
// the receiver at full speed; and connect-disconnect cycles per second with
// the growth of the resident memory over them.
//
// The replay reads the captures in testdata/nmea and hands each line to
// DecodeNmeaLine directly, as the port's reader thread does, without a
// serial device in between.
//
// Runs below a temporary ZELTRANO_ROOT of its own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/pipes/named_pipe.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/command_pipe.h"
#include "service/message_log.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr WaitLimit kPatience = 10s;

// The served pipe, shared by all benchmarks of the run.
struct Service {
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{SystemClock::Default(), timers, beeper};
  MessageLog log;
  CommandPipeServer server{gps, log};
};
Service* service = nullptr;

std::vector<std::string> CaptureLines() {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(ZELTRANO_SOURCE_DIR "/testdata/nmea")) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) {
      if (line.empty() || line[0] == '#') continue;
      if (line.back() == '\r') line.pop_back();
      lines.push_back(line + "\r\n");
    }
  }
  return lines;
}

// Feeds the receiver as fast as it decodes while it lives.
class Replay {
 public:
  Replay() : lines_(CaptureLines()), thread_([this] { Run(); }) {}
  ~Replay() {
    stop_ = true;
    thread_.join();
  }
  uint64_t linesFed() const { return fed_; }

 private:
  void Run() {
    while (!stop_) {
      for (const std::string& line : lines_) DecodeNmeaLine(line, &service->gps);
      fed_ += lines_.size();
      service->timers.ClearCalls();  // the fake watchdog's log of starts and stops
    }
  }

  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> fed_{0};
  std::thread thread_;
};

double Percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index];
}

void RoundTrips(benchmark::State& state, bool withReplay) {
  auto client = NamedPipeClient::Open(kCommandPipeName, kPatience);
  if (!client) {
    state.SkipWithError("the command pipe cannot be opened");
    return;
  }
  std::unique_ptr<Replay> replay;
  if (withReplay) replay = std::make_unique<Replay>();
  std::vector<double> micros;
  micros.reserve(1 << 20);
  LocationWire reply{};
  for (auto _ : state) {
    auto start = Clock::now();
    if (!client->Write(kGetPositionCommand, 11, kPatience) ||
        !client->ReadExactly(reply.data(), reply.size(), kPatience)) {
      state.SkipWithError("round trip failed");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["p50_us"] = Percentile(micros, 0.50);
  state.counters["p99_us"] = Percentile(micros, 0.99);
  if (replay) {
    state.counters["lines_fed_per_s"] =
        benchmark::Counter(static_cast<double>(replay->linesFed()), benchmark::Counter::kIsRate);
  }
}

void BM_RoundTrip(benchmark::State& state) { RoundTrips(state, false); }
void BM_RoundTripWhileReplayFeeds(benchmark::State& state) { RoundTrips(state, true); }

long ResidentKilobytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

void BM_ConnectDisconnect(benchmark::State& state) {
  long before = ResidentKilobytes();
  for (auto _ : state) {
    auto client = NamedPipeClient::Open(kCommandPipeName, kPatience);
    if (!client) {
      state.SkipWithError("the command pipe cannot be opened");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["rss_growth_kb"] = static_cast<double>(ResidentKilobytes() - before);
}

BENCHMARK(BM_RoundTrip)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RoundTripWhileReplayFeeds)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectDisconnect)->UseRealTime()->Iterations(10000);

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) {
  zeltrano::TemporaryRoot root;
  int status = 0;
  {
    zeltrano::Service service;
    zeltrano::service = &service;
    benchmark::Initialize(&argc, argv);
    if (!service.server.CreateCommandPipe(zeltrano::kCommandPipeName) ||
        benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
    } else {
      benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    service.server.CloseCommandPipe(zeltrano::kCommandPipeName);
    zeltrano::service = nullptr;
  }
  return status;
}
