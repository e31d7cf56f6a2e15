// Hands arbitrary chunks of client bytes to the command pipe's thread, one
// chunk per read, and checks that exactly the chunks that spell
// "GetPosition" up to their first zero byte are answered.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "gps/gps.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "service/command_pipe.h"
#include "service/message_log.h"
#include "service/tests/scripted_pipe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server reports every pipe it closes on standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeltrano;
  FuzzedDataProvider input(data, size);
  std::vector<ScriptedPipe::Outcome> reads;
  size_t answers = 0;
  while (input.remaining_bytes() > 0) {
    size_t length = input.ConsumeIntegralInRange<size_t>(0, kRequestBufferSize + 16);
    std::string chunk = input.ConsumeBytesAsString(length);
    // The thread reads at most kRequestBufferSize bytes at a time.
    std::string taken = chunk.substr(0, std::min(chunk.size(), kRequestBufferSize));
    if (taken.substr(0, taken.find('\0')) == kGetPositionCommand) ++answers;
    reads.push_back(ScriptedPipe::Bytes(std::move(chunk)));
  }

  TestClock clock{{2026, 12, 2, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};
  MessageLog log;
  auto pipe = std::make_unique<ScriptedPipe>(std::move(reads));
  ScriptedPipe& scripted = *pipe;
  OnePipeFactory pipes(std::move(pipe));
  CommandPipeServer server(gps, log, pipes);
  if (!server.CreateCommandPipe(kCommandPipeName)) std::abort();
  scripted.Begin();
  scripted.WaitUntilScriptDone();
  std::vector<std::string> calls = scripted.Calls();
  server.CloseCommandPipe(kCommandPipeName);

  size_t written = static_cast<size_t>(std::count(calls.begin(), calls.end(), "Write 88"));
  if (written != answers) std::abort();
  return 0;
}
