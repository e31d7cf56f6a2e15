#include "platform/services/testing/service_manager_fixture.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/base/win32_error.h"
#include "platform/files/paths.h"

namespace zeltrano {

void ServiceManagerTest::SetUp() {
  manager_ = scm_.OpenSCManager(nullptr, nullptr, kScManagerAllAccess);
  ASSERT_NE(manager_, nullptr) << GetLastError();
}

namespace {

std::string ReadProcFile(pid_t pid, const char* name) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A pid is recycled once its process has ended: only a test service of
// this test's own root is ever killed.
bool IsOwnTestService(pid_t pid) {
  std::string commandLine = ReadProcFile(pid, "cmdline");
  std::string environment = ReadProcFile(pid, "environ");
  std::string root = std::string("ZELTRANO_ROOT=") + StateFolder() + '\0';
  return commandLine.find("--zeltrano-test-service=") != std::string::npos &&
         (std::string(1, '\0') + environment).find(std::string(1, '\0') + root) !=
             std::string::npos;
}

}  // namespace

void ServiceManagerTest::TearDown() {
  for (pid_t pid : ReportedPids()) {
    if (IsOwnTestService(pid)) {
      kill(pid, SIGKILL);
      WaitUntilGone(pid);
    }
  }
  for (ScHandle handle : handles_) scm_.CloseServiceHandle(handle);
  if (manager_ != nullptr) scm_.CloseServiceHandle(manager_);
}

ScHandle ServiceManagerTest::Install(const std::string& imagePath, uint32_t startType) {
  ScHandle service = scm_.CreateService(
      manager_, kTestServiceName, kTestServiceName, kServiceAllAccess,
      kServiceWin32OwnProcess | kServiceInteractiveProcess, startType, kServiceErrorNormal,
      imagePath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(service, nullptr) << GetLastError();
  if (service != nullptr) handles_.push_back(service);
  return service;
}

ScHandle ServiceManagerTest::Open(uint32_t access) {
  ScHandle service = scm_.OpenService(manager_, kTestServiceName, access);
  if (service != nullptr) handles_.push_back(service);
  return service;
}

uint32_t ServiceManagerTest::StateOf(ScHandle service) {
  ServiceStatus status;
  return scm_.QueryServiceStatus(service, &status) ? status.currentState : 0;
}

std::string ServiceManagerTest::Output() const {
  std::ifstream file(StateFolder() + "/services/" + kTestServiceName + ".out");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool ServiceManagerTest::WaitForOutput(const std::string& text) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<pid_t> ServiceManagerTest::ReportedPids() const {
  std::vector<pid_t> pids;
  std::istringstream lines(Output());
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pid ", 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
  }
  return pids;
}

bool ServiceManagerTest::WaitUntilGone(pid_t pid) {
  // A killed service is no child of ours: it is gone once /proc no longer
  // shows it running. A zombie that nobody reaps counts as gone once its
  // last thread has ended too: a process whose first thread has already
  // ended shows as a zombie while its other threads are still ending, and
  // those still hold its descriptors and locks.
  const std::string folder = "/proc/" + std::to_string(pid);
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat(folder + "/stat");
    std::string content;
    if (!std::getline(stat, content)) return true;
    size_t close = content.rfind(')');
    if (close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z') {
      std::error_code error;
      auto threads = std::filesystem::directory_iterator(folder + "/task", error);
      if (error || std::distance(threads, std::filesystem::directory_iterator()) <= 1) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace zeltrano
