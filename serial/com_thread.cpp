// The reader thread of a port object: sleeps while the port is closed,
// waits for comm events while it is open, takes every received byte off
// the device, copies it to the input log, and hands the lines that the
// framing cuts to the port's LineCallback.

#include <chrono>

#include "serial/com_obj.h"
#include "serial/line_framer.h"

namespace zeltrano {
namespace {

// A wait for comm events that failed (the device has gone, or the port is
// being closed) is not retried before this pause, which ends early when
// the reader's state changes, as it does at close and destruction.
constexpr std::chrono::seconds kFailedWaitPause{1};

// Without an event-character wake-up (no event character, or a stream
// without line feeds) the pending text is framed anyway once it is longer
// than the overflow length, so it never grows without bound. Within one
// wake-up, a device that keeps its queue full is framed between reads once
// this much is pending.
constexpr size_t kPendingLimitWithinWakeUp = 64 * 1024;

// The framer whose delivery runs on this thread, while it runs.
thread_local const LineFramer* deliveringFramer = nullptr;

int32_t ReaderStateOf(CComObj& port) {
  std::lock_guard<std::mutex> guard(port.portLock);
  return port.readerState;
}

void SleepUntilWoken(CComObj& port) {
  {
    std::lock_guard<std::mutex> guard(port.portLock);
    port.readerIdle = 1;
  }
  port.readerStateChanged.notify_all();
  port.wakeEvent.Wait();
  std::lock_guard<std::mutex> guard(port.portLock);
  port.readerIdle = 0;
}

void PauseAfterFailedWait(CComObj& port) {
  std::unique_lock<std::mutex> guard(port.portLock);
  port.readerStateChanged.wait_for(guard, kFailedWaitPause,
                                   [&port] { return port.readerState != ReaderRead; });
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> LineByteArrival(size_t offset) {
  if (deliveringFramer == nullptr) return std::nullopt;
  std::optional<int64_t> stamp = deliveringFramer->ArrivalOf(offset);
  if (!stamp) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(*stamp));
}

unsigned ComThreadProc(CObject* parameter) {
  CComObj* port = dynamic_cast<CComObj*>(parameter);
  if (port == nullptr) return 0;

  LineFramer framer;
  const LineFramer::Deliver deliver = [port, &framer](const std::string& text) {
    if (port->lineCallback == nullptr) return;
    deliveringFramer = &framer;
    port->lineCallback(text, port->userData);
    deliveringFramer = nullptr;
  };
  // Not cleared before a wait: a failed wait leaves the last events.
  uint32_t events = 0;
  uint8_t buffer[CComObj::kQueueSize + 1];

  for (;;) {
    int32_t state = ReaderStateOf(*port);
    // A close cuts the lines pending, whether it ended a wait or came
    // between a read and the next wait.
    if (state != ReaderRead) framer.Frame(deliver);
    if (state == ReaderExit) break;
    if (state == ReaderIdle) {
      SleepUntilWoken(*port);
      continue;
    }
    if (state != ReaderRead) continue;

    bool waited = port->portHandle->WaitCommEvent(&events);
    // After a failed wait a read looks too: it takes what is left and
    // reports a device that has failed.
    if ((events & EV_RXCHAR) != 0 || !waited) {
      for (;;) {
        uint32_t count = port->ReadComBytes(buffer, CComObj::kQueueSize);
        if (count == 0) break;
        // One clock read per read: when these bytes were taken.
        int64_t arrival = std::chrono::system_clock::now().time_since_epoch().count();
        if (port->inputLog) port->inputLog->Write(buffer, count);
        buffer[count] = 0;
        framer.Append(std::string_view(reinterpret_cast<const char*>(buffer), count), arrival);
        if (framer.pending().size() > kPendingLimitWithinWakeUp) framer.Frame(deliver);
      }
    }
    if ((events & EV_RXFLAG) != 0 || events == 0 ||
        framer.pending().size() > LineFramer::kOverflowLength) {
      framer.Frame(deliver);
    }
    if (!waited) PauseAfterFailedWait(*port);
  }
  return 0;
}

}  // namespace zeltrano
