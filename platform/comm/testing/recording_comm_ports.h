#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/comm/comm_device.h"

namespace zeltrano {

// COM devices that exist only in memory. Every operation on the opener and
// on the devices it opened is logged, in order, as a short text ("open 3",
// "SetupComm 4096 4096", "SetCommMask 3", "SetCommState 4800 8 0 0 10",
// "ReadFile 17", "close", ...). A test puts bytes and comm events into the
// device with Receive, makes operations fail, and scripts the outcomes of
// reads.
class RecordingCommPorts final : public CommPorts {
 public:
  // The outcome of one ReadFile, taken in place of a read from the queue.
  struct ReadOutcome {
    bool ok = true;
    uint32_t bytesRead = 0;
    uint32_t error = kErrorSuccess;  // for ok == false
  };
  // The outcome of one GetOverlappedResult.
  struct OverlappedOutcome {
    uint32_t error = kErrorSuccess;  // kErrorSuccess: it succeeded
    uint32_t transferred = 0;
  };

  // Settings of the next opens and of the devices' operations; set them
  // before the code under test runs.
  uint32_t openError = kErrorSuccess;  // nonzero: OpenComPort fails with it
  int eventsToCreate = 1000;           // CreateOverlappedEvent fails after these
  bool setCommMaskFails = false;
  bool setCommStateFails = false;

  std::unique_ptr<CommDevice> OpenComPort(int32_t port) override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->calls.push_back("open " + std::to_string(port));
    if (openError != kErrorSuccess) {
      SetLastError(openError);
      return nullptr;
    }
    state_->failed = false;
    state_->mask = 0;
    state_->history = 0;
    return std::make_unique<Device>(state_, setCommMaskFails, setCommStateFails);
  }

  std::unique_ptr<OverlappedEvent> CreateOverlappedEvent() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (eventsToCreate <= 0) return nullptr;
    --eventsToCreate;
    return std::make_unique<Event>();
  }

  // Bytes arrive: they join the receive queue and raise `events` (as far as
  // the mask lets them), waking a waiter.
  void Receive(const std::string& bytes, uint32_t events) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->queue += bytes;
    state_->history |= events & state_->mask;
    state_->changed.notify_all();
  }

  // The device fails as a vanished one does: waits fail from now on.
  void Fail(uint32_t error) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->failed = true;
    state_->failure = error;
    state_->changed.notify_all();
  }

  void ScriptReads(std::vector<ReadOutcome> reads) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->reads.assign(reads.begin(), reads.end());
  }

  void ScriptOverlappedResults(std::vector<OverlappedOutcome> results) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->overlappedResults.assign(results.begin(), results.end());
  }

  // The line errors that the next ClearCommError calls report, one value
  // a call; after them calls report none.
  void ScriptLineErrors(std::vector<uint32_t> errors) {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->lineErrors.assign(errors.begin(), errors.end());
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->calls;
  }

  void ClearCalls() {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->calls.clear();
  }

  size_t QueuedBytes() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->queue.size();
  }

  // Waits until `count` waits have begun since the ports were made (or the
  // time is up); true when they have.
  bool AwaitWaits(int count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, limit, [&] { return state_->waitsBegun >= count; });
  }

  int WaitsBegun() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->waitsBegun;
  }

  // Whether a device is open now.
  bool IsOpen() {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->open;
  }

 private:
  struct State {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::string queue;
    uint32_t mask = 0;
    uint32_t history = 0;
    uint64_t maskGeneration = 0;
    bool failed = false;
    uint32_t failure = kErrorSuccess;
    std::deque<uint32_t> lineErrors;
    int waitsBegun = 0;
    bool open = false;
    std::deque<ReadOutcome> reads;
    std::deque<OverlappedOutcome> overlappedResults;
  };

  class Event final : public OverlappedEvent {
   public:
    void Set() override { set_ = true; }
    void Reset() override { set_ = false; }
    bool IsSet() const override { return set_; }

   private:
    bool set_ = false;
  };

  class Device final : public CommDevice {
   public:
    Device(std::shared_ptr<State> state, bool maskFails, bool stateFails)
        : state_(std::move(state)), maskFails_(maskFails), stateFails_(stateFails) {
      state_->open = true;
    }

    ~Device() override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back("close");
      state_->open = false;
    }

    bool SetupComm(uint32_t in, uint32_t out) override {
      return Log(StringPrintf("SetupComm %u %u", in, out));
    }

    bool Purge(uint32_t flags) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(StringPrintf("purge %u", flags));
      if ((flags & PURGE_RXCLEAR) != 0) state_->queue.clear();
      return true;
    }

    bool SetCommMask(uint32_t mask) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(StringPrintf("SetCommMask %u", mask));
      if (maskFails_) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      state_->mask = mask;
      state_->history = 0;
      ++state_->maskGeneration;
      state_->changed.notify_all();
      return true;
    }

    bool SetCommState(const Dcb& dcb) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(StringPrintf("SetCommState %u %u %u %u %d", dcb.BaudRate,
                                           dcb.ByteSize, dcb.Parity, dcb.StopBits,
                                           static_cast<int>(dcb.EvtChar)));
      if (stateFails_) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      return true;
    }

    bool EscapeCommFunction(uint32_t function) override {
      return Log(StringPrintf("EscapeCommFunction %u", function));
    }

    bool SetCommTimeouts(const CommTimeouts& t) override {
      return Log(StringPrintf("SetCommTimeouts %u %u %u %u %u", t.ReadIntervalTimeout,
                              t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant));
    }

    bool ClearCommError(uint32_t* errors, ComStat* status) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back("ClearCommError");
      // A device that has failed fails here too once nothing is left to read.
      if (state_->failed && state_->queue.empty()) {
        SetLastError(state_->failure);
        return false;
      }
      uint32_t reported = 0;
      if (!state_->lineErrors.empty()) {
        reported = state_->lineErrors.front();
        state_->lineErrors.pop_front();
      }
      if (errors != nullptr) *errors = reported;
      if (status != nullptr) {
        status->cbInQue = static_cast<uint32_t>(state_->queue.size());
        status->cbOutQue = 0;
      }
      return true;
    }

    bool ReadFile(void* buffer, uint32_t count, uint32_t* bytesRead,
                  Overlapped& overlapped) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(StringPrintf("ReadFile %u", count));
      if (!state_->reads.empty()) {
        ReadOutcome outcome = state_->reads.front();
        state_->reads.pop_front();
        *bytesRead = outcome.bytesRead;
        if (outcome.ok) return true;
        SetLastError(outcome.error);
        return false;
      }
      size_t taken = std::min<size_t>(count, state_->queue.size());
      std::memcpy(buffer, state_->queue.data(), taken);
      state_->queue.erase(0, taken);
      *bytesRead = static_cast<uint32_t>(taken);
      overlapped.internalHigh = static_cast<uint32_t>(taken);
      if (overlapped.event) overlapped.event->Set();
      return true;
    }

    bool GetOverlappedResult(Overlapped&, uint32_t* transferred, bool wait) override {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(wait ? "GetOverlappedResult wait" : "GetOverlappedResult");
      OverlappedOutcome outcome;
      if (!state_->overlappedResults.empty()) {
        outcome = state_->overlappedResults.front();
        state_->overlappedResults.pop_front();
      }
      *transferred = outcome.transferred;
      if (outcome.error == kErrorSuccess) return true;
      SetLastError(outcome.error);
      return false;
    }

    bool WaitCommEvent(uint32_t* events) override {
      std::unique_lock<std::mutex> guard(state_->lock);
      state_->calls.push_back("WaitCommEvent");
      ++state_->waitsBegun;
      state_->changed.notify_all();
      if (state_->mask == 0) {
        SetLastError(kErrorInvalidParameter);
        return false;
      }
      const uint64_t generation = state_->maskGeneration;
      for (;;) {
        if (generation != state_->maskGeneration) {
          *events = 0;
          return true;
        }
        if ((state_->history & state_->mask) != 0) {
          *events = state_->history & state_->mask;
          state_->history = 0;
          return true;
        }
        if (state_->failed) {
          SetLastError(state_->failure);
          return false;
        }
        state_->changed.wait(guard);
      }
    }

   private:
    bool Log(std::string call) {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->calls.push_back(std::move(call));
      return true;
    }

    std::shared_ptr<State> state_;
    bool maskFails_;
    bool stateFails_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace zeltrano
