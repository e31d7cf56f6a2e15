#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/pipes/named_pipe.h"

namespace zeltrano {

// A pipe whose reads, writes and flushes give what the test scripted
// (a call beyond its script succeeds), recording every call. The first read waits until the test lets the script begin;
// once the reads are used up, a read waits until the pipe is closed and
// then fails as a closed pipe's call does.
class ScriptedPipe final : public NamedPipe {
 public:
  struct Outcome {
    bool ok;
    std::string bytes;  // ok: what the read delivers
    uint32_t error;     // not ok: the last error
  };
  static Outcome Bytes(std::string bytes) { return {true, std::move(bytes), 0}; }
  static Outcome Error(uint32_t code) { return {false, {}, code}; }

  ScriptedPipe(std::vector<Outcome> reads, std::vector<Outcome> flushes = {}, std::vector<Outcome> writes = {})
      : reads_(reads.begin(), reads.end()),
        flushes_(flushes.begin(), flushes.end()),
        writes_(writes.begin(), writes.end()) {}

  bool ConnectNamedPipe() override { return Record("Connect"); }
  bool DisconnectNamedPipe() override { return Record("Disconnect"); }

  bool WriteFile(const void*, uint32_t size, uint32_t* written) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back("Write " + std::to_string(size));
    *written = 0;
    if (!Deliver(writes_, nullptr, 0, nullptr)) return false;
    *written = size;
    return true;
  }

  bool FlushFileBuffers(WaitLimit) override {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back("Flush");
    return Deliver(flushes_, nullptr, 0, nullptr);
  }

  bool ReadFile(void* buffer, uint32_t size, uint32_t* bytesRead, WaitLimit) override {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return begun_ || closed_; });
    calls_.push_back("Read");
    if (reads_.empty() || closed_) {
      waiting_ = true;
      changed_.notify_all();
      changed_.wait(guard, [this] { return closed_; });
      SetLastError(kErrorOperationAborted);
      return false;
    }
    return Deliver(reads_, buffer, size, bytesRead);
  }

  void CloseHandle() override {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    changed_.notify_all();
  }

  void Begin() {
    std::lock_guard<std::mutex> guard(lock_);
    begun_ = true;
    changed_.notify_all();
  }

  // Waits until the script is used up and the reader waits for more.
  void WaitUntilScriptDone() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return waiting_; });
  }

  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
  }

 private:
  bool Record(std::string call) {
    std::lock_guard<std::mutex> guard(lock_);
    calls_.push_back(std::move(call));
    return true;
  }

  static bool Deliver(std::deque<Outcome>& script, void* buffer, uint32_t size, uint32_t* count) {
    if (script.empty()) return true;
    Outcome next = script.front();
    script.pop_front();
    if (!next.ok) {
      SetLastError(next.error);
      return false;
    }
    if (count != nullptr) {
      *count = static_cast<uint32_t>(std::min<size_t>(next.bytes.size(), size));
      std::memcpy(buffer, next.bytes.data(), *count);
    }
    return true;
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Outcome> reads_;
  std::deque<Outcome> flushes_;
  std::deque<Outcome> writes_;
  std::vector<std::string> calls_;
  bool begun_ = false;
  bool waiting_ = false;
  bool closed_ = false;
};

// Hands out one prepared pipe.
class OnePipeFactory final : public NamedPipeFactory {
 public:
  explicit OnePipeFactory(std::unique_ptr<NamedPipe> pipe) : pipe_(std::move(pipe)) {}
  std::unique_ptr<NamedPipe> CreateNamedPipe(const std::string&) override {
    if (!pipe_) SetLastError(kErrorPipeBusy);
    return std::move(pipe_);
  }

 private:
  std::unique_ptr<NamedPipe> pipe_;
};

}  // namespace zeltrano
