// Window-message round trips per second.
//
// BM_GpsRequestRoundTrip: a client sends the location request 4858 to the
// status window, which the main thread's own loop serves with a
// real receiver behind it; the window sends the record back as WM_COPYDATA
// to the client's window while the client waits, and the client gets the
// status as the result. BM_SendMessageRoundTrip: one bare send and its
// result between two threads, the floor under the request. The clients run
// on a thread of their own; between threads the messages take the same
// sockets as between processes.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>

#include "platform/base/testing/temporary_root.h"
#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/windows/main_loop.h"
#include "platform/windows/testing/null_timer.h"
#include "ui/gps_request.h"
#include "ui/main_frame.h"
#include "ui/tests/receiver_window_host.h"

namespace zeltrano {
namespace {

// A receiver that has decoded a fix, behind the status window's host.
class ReceiverWithFix {
 public:
  ReceiverWithFix() : receiver_(SystemClock::Default(), timers_), host_(receiver_) {
    for (const char* line : {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
                             "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
                             "$PGRME,15.0,M,45.0,M,25.0,M*1C\r\n"}) {
      DecodeNmeaLine(line, &receiver_);
    }
  }
  StatusWindowHost& host() { return host_; }

 private:
  NullTimerFactory timers_;
  CGPSGarmin receiver_;
  ReceiverWindowHost host_;
};

class Client final : public WindowProcedure {
 public:
  LResult WindowProc(WindowHandle, const WindowMessage& message) override {
    if (message.message != kWmCopyData || message.copyData == nullptr) return 0;
    records_ += message.copyData->cbData == kLocationRecordSize ? 1 : 0;
    return static_cast<LResult>(kLocationDataKind);
  }
  int64_t records_ = 0;
};

void BM_GpsRequestRoundTrip(benchmark::State& state) {
  WindowSystem& windows = WindowSystem::WithoutEventLoop();
  const WindowHandle server = windows.FindWindow(kStatusWindowClass);
  Client client;
  const WindowHandle me = windows.CreateWindow("BenchClient", client);
  int64_t acknowledged = 0;
  for (auto _ : state) {
    LResult result = 0;
    windows.SendMessageTimeout(server, {kGpsRequestMessage, me, 0, nullptr}, std::chrono::seconds(5), &result);
    acknowledged += result == kPositionValid ? 1 : 0;
  }
  windows.DestroyWindow(me);
  if (acknowledged != state.iterations() || client.records_ != state.iterations()) {
    state.SkipWithError("a request went unanswered");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SendMessageRoundTrip(benchmark::State& state) {
  class Echo final : public WindowProcedure {
   public:
    LResult WindowProc(WindowHandle, const WindowMessage& message) override {
      return static_cast<LResult>(message.wParam);
    }
  } echo;
  WindowSystem& windows = WindowSystem::WithoutEventLoop();
  std::atomic<WindowHandle> window = 0;
  std::atomic<bool> done = false;
  std::thread owner([&] {
    window = WindowSystem::WithoutEventLoop().CreateWindow("BenchEcho", echo);
    while (!done) WindowSystem::WithoutEventLoop().PumpMessages(std::chrono::milliseconds(50));
    WindowSystem::WithoutEventLoop().DestroyWindow(window);
  });
  while (window == 0) std::this_thread::yield();
  WParam sent = 0;
  for (auto _ : state) {
    LResult result = 0;
    windows.SendMessageTimeout(window, {kWmUser, ++sent, 0, nullptr}, std::chrono::seconds(5), &result);
    benchmark::DoNotOptimize(result);
  }
  done = true;
  owner.join();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_GpsRequestRoundTrip)->UseRealTime();
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime();

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) {
  zeltrano::TemporaryRoot root;
  benchmark::Initialize(&argc, argv);

  int status = 0;
  {
    zeltrano::ReceiverWithFix receiver;
    zeltrano::CMainFrame frame(receiver.host());
    if (!frame.LoadFrame()) return 1;
    std::thread clients([&] {
      benchmark::RunSpecifiedBenchmarks();
      zeltrano::QuitMainLoop(0);
    });
    status = zeltrano::RunMainLoop();
    clients.join();
  }
  benchmark::Shutdown();
  return status;
}
