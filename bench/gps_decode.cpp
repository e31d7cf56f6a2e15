// Decoding speed over the bundled captures, and the cost of a location
// query with its wire packing.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/null_timer.h"

namespace zeltrano {
namespace {

// Times DecodeNmeaLine over all captured lines and over one fixed sentence, then GetLocation
// together with PackLocationRecord. The captures are read into memory before the timed loop, so
// file access stays out of the figures. Each benchmark builds its own receiver and keeps it for
// all iterations, so a pass starts from the state the previous one left.
std::vector<std::string> CaptureLines() {
  std::vector<std::string> lines;
  for (auto& entry : std::filesystem::directory_iterator(ZELTRANO_SOURCE_DIR "/testdata/nmea")) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // getline removes only the line feed, so a CR LF capture still has its carriage return here;
      // dropping it gives every line exactly one CR LF below.
      if (line.back() == '\r') line.pop_back();
      lines.push_back(line + "\r\n");
    }
  }
  return lines;
}

void BM_DecodeNmeaLine(benchmark::State& state) {
  NullTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(SystemClock::Default(), timers, beeper);
  std::vector<std::string> lines = CaptureLines();
  size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  for (auto _ : state) {
    for (const std::string& line : lines) DecodeNmeaLine(line, &gps);
  }
  // An item is one line, not one pass: 50 iterations over 200 lines count as 10000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_DecodeNmeaLine);

void BM_DecodeFixSentence(benchmark::State& state) {
  NullTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(SystemClock::Default(), timers, beeper);
  const std::string line = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  for (auto _ : state) DecodeNmeaLine(line, &gps);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeFixSentence);

void BM_GetLocationPacked(benchmark::State& state) {
  NullTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(SystemClock::Default(), timers, beeper);
  // Decoded once outside the loop, so that only the query and the packing are timed.
  DecodeNmeaLine("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", &gps);
  for (auto _ : state) {
    LocationRecord record;
    ReceiverStatus status = gps.GetLocation(record);
    LocationWire wire = PackLocationRecord(record, status);
    // Keeps the compiler from dropping the packing, whose result is otherwise unused.
    benchmark::DoNotOptimize(wire);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetLocationPacked);

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
