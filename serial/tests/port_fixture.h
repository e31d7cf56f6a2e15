#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "platform/comm/testing/recording_comm_ports.h"
#include "platform/files/paths.h"
#include "serial/com_obj.h"

namespace zeltrano {

// A temporary machine root (ZELTRANO_ROOT) that is also the program's
// folder, with the port logs in its log folder, and in-memory COM devices.
class PortTest : public testing::Test {
 protected:
  PortTest() { std::filesystem::create_directories(logs); }

  ~PortTest() override { SetModuleFileNameForTesting(""); }

  std::string ReadFile(const std::string& name) {
    std::ifstream in(root + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string ReadLog(const std::string& name) {
    std::ifstream in(logs + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string StatusLog() { return ReadLog("zltr_stat.log"); }

  // Waits (at most `limit`) until the log `name` holds `size` bytes.
  bool AwaitLogSize(const std::string& name, size_t size,
                    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (ReadLog(name).size() < size) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The status log that holds the header and then `entries`, each after
  // its CR LF.
  static std::string StatusLogOf(const std::vector<std::string>& entries) {
    std::string log = "Zeltrano v.1.3 StatusLog:";
    for (const std::string& entry : entries) log += "\r\n" + entry;
    return log;
  }

  // Makes `folder` the program's folder; returns the log folder that follows
  // (below the root on POSIX, the program's folder on Windows).
  static std::string ProgramIn(const std::string& folder) {
    SetModuleFileNameForTesting(folder + "/zeltrano");
    return LogFolder();
  }

  TemporaryRoot temporaryRoot;
  const std::string root = temporaryRoot.path();
  const std::string logs = ProgramIn(root);
  RecordingCommPorts ports;
};

// Collects the lines a port object delivers; hands itself as user pointer.
class LineSink : public CObject {
 public:
  static void Deliver(const std::string& line, CObject* user) {
    auto* sink = dynamic_cast<LineSink*>(user);
    if (sink == nullptr) return;
    std::lock_guard<std::mutex> guard(sink->lock_);
    sink->lines_.push_back(line);
    sink->arrived_.notify_all();
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

  // Waits (at most `limit`) until `count` texts have arrived.
  bool AwaitLines(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, limit, [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> lines_;
};

}  // namespace zeltrano
