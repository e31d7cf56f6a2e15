// The cost of the registry calls behind the settings store (each call opens
// the database, works in one transaction and closes it), and of a message
// log entry.

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include "platform/base/testing/temporary_root.h"
#include "platform/files/paths.h"
#include "platform/registry/registry.h"
#include "service/message_log.h"
#include "service/settings_store.h"

namespace zeltrano {
namespace {

void BM_ReadSettings(benchmark::State& state) {
  TemporaryRoot root;
  auto registry = NewSqliteRegistry(root.path() + "/registry.db");
  WriteSettings(3, 9600, 1, 0, *registry);
  for (auto _ : state) {
    ServiceSettings settings;
    ReadSettings(settings, *registry);
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_ReadSettings);

void BM_QueryValueSizeThenData(benchmark::State& state) {
  TemporaryRoot root;
  auto registry = NewSqliteRegistry(root.path() + "/registry.db");
  WriteSettings(3, 9600, 1, 0, *registry);
  HKey key = HKey::kNone;
  registry->OpenKey(kHKeyLocalMachine, SettingsKeyPath(), &key);
  uint8_t buffer[16];
  for (auto _ : state) {
    uint32_t size = 0;
    registry->QueryValue(key, "COM Baud", nullptr, nullptr, &size);
    registry->QueryValue(key, "COM Baud", nullptr, buffer, &size);
    benchmark::DoNotOptimize(buffer);
  }
  registry->CloseKey(key);
}
BENCHMARK(BM_QueryValueSizeThenData);

// Four value writes, each committed to disk on its own.
void BM_WriteSettings(benchmark::State& state) {
  TemporaryRoot root;
  auto registry = NewSqliteRegistry(root.path() + "/registry.db");
  int32_t port = 0;
  for (auto _ : state) WriteSettings(++port, 9600, 1, 0, *registry);
}
BENCHMARK(BM_WriteSettings)->Unit(benchmark::kMillisecond);

void BM_MessageLogEntry(benchmark::State& state) {
  TemporaryRoot root;
  mkdir((root.path() + "/svc").c_str(), 0755);
  SetModuleFileNameForTesting(root.path() + "/svc/zeltrano");
  MessageLog log;
  log.Enable(true);
  const std::string entry =
      "\r\nOnGpsRequest: Longitude=8.541700 Latitude=47.376900 Heigth=408.250000 PosAge=0.500000";
  for (auto _ : state) {
    if (log.IsOpen()) log.Write(entry);
  }
  log.Enable(false);
  SetModuleFileNameForTesting("");
}
BENCHMARK(BM_MessageLogEntry);

}  // namespace
}  // namespace zeltrano

BENCHMARK_MAIN();
