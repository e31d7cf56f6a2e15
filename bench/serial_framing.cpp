// Throughput of the line framing alone: every bundled capture, with CR LF
// line ends, appended in reads of 4096 bytes and framed after each, as the
// reader thread does at event-character wake-ups.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "serial/capture_bursts.h"
#include "serial/line_framer.h"

namespace zeltrano {
namespace {

std::string AllCaptures() {
  std::string bytes;
  for (auto& entry : std::filesystem::directory_iterator(ZELTRANO_SOURCE_DIR "/testdata/nmea")) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string capture(std::istreambuf_iterator<char>(in), {});
    for (const CaptureBurst& burst : CaptureBursts(capture)) bytes += burst.bytes;
  }
  return bytes;
}

void BM_FrameCaptures(benchmark::State& state) {
  const std::string bytes = AllCaptures();
  const size_t chunk = static_cast<size_t>(state.range(0));
  size_t lines = 0;
  LineFramer framer;
  const LineFramer::Deliver count = [&lines](const std::string& line) {
    benchmark::DoNotOptimize(line.data());
    ++lines;
  };
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += chunk) {
      framer.Append(std::string_view(bytes).substr(at, chunk));
      framer.Frame(count);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["lines"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
// 4096: a full read; 16: a UART FIFO's worth per wake-up.
BENCHMARK(BM_FrameCaptures)->Arg(4096)->Arg(16);

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
