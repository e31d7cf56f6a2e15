#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/base/testing/temporary_root.h"
#include "platform/services/service_manager.h"

namespace zeltrano {

// The name under which the tests install the test service
// (test_service.cpp, which every program that uses this fixture links).
inline constexpr char kTestServiceName[] = "ZeltranoTest";

// The ImagePath that runs this test program as the test service with
// `behaviour` and `arguments`; `program` replaces the path of this program.
std::string TestServiceImagePath(const std::string& behaviour,
                                 const std::vector<std::string>& arguments = {},
                                 const std::string& program = "");

// A machine of its own (a temporary ZELTRANO_ROOT) with the manager open.
// Every test service process that reported its pid is gone after the test.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Installs the test service (demand start unless told otherwise) and
  // returns a handle with full access.
  ScHandle Install(const std::string& imagePath, uint32_t startType = kServiceDemandStart);

  // Opens the test service with `access`.
  ScHandle Open(uint32_t access = kServiceAllAccess);

  // The state the manager reports now; 0 when the query fails.
  uint32_t StateOf(ScHandle service);

  // The test service's output so far, and the pids it reported.
  std::string Output() const;
  std::vector<pid_t> ReportedPids() const;
  // Waits (briefly) until the output holds `text`.
  bool WaitForOutput(const std::string& text) const;

  // Waits (briefly) until the process has ended and been reaped.
  static bool WaitUntilGone(pid_t pid);

  TemporaryRoot root_;
  ServiceControlManager& scm_ = ServiceControlManager::Default();
  ScHandle manager_ = nullptr;
  std::vector<ScHandle> handles_;
};

}  // namespace zeltrano
