// zeltrano-sc against a test service.

#include <gtest/gtest.h>

#include <sstream>

#include "platform/services/testing/service_manager_fixture.h"
#include "tools/sc/service_control_tool.h"

namespace zeltrano {
namespace {

struct ToolRun {
  int exitStatus;
  std::string out;
  std::string err;
};

// Keeps the two streams apart, so that a test can also check that the other one stayed empty.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  int exitStatus = RunServiceControlTool(args, ServiceControlManager::Default(), out, err);
  return {exitStatus, out.str(), err.str()};
}

using ServiceToolTest = ServiceManagerTest;

TEST_F(ServiceToolTest, CommandsPrintTheState) {
  ASSERT_NE(Install(TestServiceImagePath("zeltrano")), nullptr);
  // The steps are one sequence on one service, each building on the state that the step before
  // left, so their order matters: interrogate shows PAUSED only because pause ran. The literal
  // lower-case name in the pause step must reach the same service.
  struct Step {
    std::vector<std::string> args;
    std::string out;
  } steps[] = {
      {{"query", kTestServiceName}, "STATE : 1  STOPPED\n"},
      {{"start", kTestServiceName}, "STATE : 4  RUNNING\n"},
      {{"pause", "zeltranotest"}, "STATE : 7  PAUSED\n"},
      {{"interrogate", kTestServiceName}, "STATE : 7  PAUSED\n"},
      {{"continue", kTestServiceName}, "STATE : 4  RUNNING\n"},
      {{"control", kTestServiceName, "200"}, "STATE : 4  RUNNING\n"},
      {{"query", kTestServiceName}, "STATE : 4  RUNNING\n"},
      {{"stop", kTestServiceName}, "STATE : 1  STOPPED\n"},
  };
  for (const Step& step : steps) {
    ToolRun run = RunTool(step.args);
    EXPECT_EQ(run.exitStatus, 0) << step.args[0] << ": " << run.err;
    EXPECT_EQ(run.out, step.out) << step.args[0];
    EXPECT_EQ(run.err, "");
  }
  // The state line is RUNNING before and after control 200, so the service's own output has to
  // show that the code reached its handler.
  EXPECT_NE(Output().find("handler 200 dispatcher-thread yes"), std::string::npos);
}

TEST_F(ServiceToolTest, FailuresNameTheOperationAndTheSystemText) {
  ASSERT_NE(Install(TestServiceImagePath("zeltrano")), nullptr);
  // The service is installed but not started here. Code 5 is refused with 87, although the stop
  // control gets 1062 in the same state.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"query", "Missing"},
       "[SC] OpenService FAILED 1060:\n\n"
       "The specified service does not exist as an installed service.\n"},
      {{"stop", kTestServiceName},
       "[SC] ControlService FAILED 1062:\n\nThe service has not been started.\n"},
      {{"control", kTestServiceName, "5"},
       "[SC] ControlService FAILED 87:\n\n"},
  };
  for (const Case& c : cases) {
    ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitStatus, 1) << c.args[0];
    EXPECT_EQ(run.out, "");
    // Compares only the beginning, since the row for 87 leaves out the system's text.
    EXPECT_EQ(run.err.substr(0, c.err.size()), c.err) << run.err;
  }

  // The second start fails only while the first instance runs, so the first has to succeed and the
  // service is stopped at the end.
  ToolRun start = RunTool({"start", kTestServiceName});
  ASSERT_EQ(start.exitStatus, 0) << start.err;
  ToolRun again = RunTool({"start", kTestServiceName});
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_EQ(again.err,
            "[SC] StartService FAILED 1056:\n\nAn instance of the service is already running.\n");
  EXPECT_EQ(RunTool({"stop", kTestServiceName}).exitStatus, 0);
}

// delete returns once the service is gone, at once for a stopped one; one
// that still runs stays, and the deletion fails with 1072 after the wait.
TEST_F(ServiceToolTest, DeleteWaitsUntilTheServiceIsGone) {
  ASSERT_NE(Install(TestServiceImagePath("zeltrano")), nullptr);
  ToolRun stopped = RunTool({"delete", kTestServiceName});
  EXPECT_EQ(stopped.exitStatus, 0) << stopped.err;
  EXPECT_EQ(stopped.out, "[SC] DeleteService SUCCESS\n");
  // Fails while opening the service, before DeleteService is reached, because the name is unknown
  // by now.
  ToolRun gone = RunTool({"delete", kTestServiceName});
  EXPECT_EQ(gone.exitStatus, 1);
  EXPECT_EQ(gone.err.rfind("[SC] OpenService FAILED 1060:", 0), 0u) << gone.err;

  ASSERT_NE(Install(TestServiceImagePath("zeltrano")), nullptr);
  ASSERT_EQ(RunTool({"start", kTestServiceName}).exitStatus, 0);
  // The service's process keeps it in existence, so this run goes through all 50 queries and takes
  // at least 5 s.
  ToolRun running = RunTool({"delete", kTestServiceName});
  EXPECT_EQ(running.exitStatus, 1);
  EXPECT_EQ(running.err.rfind("[SC] DeleteService FAILED 1072:", 0), 0u) << running.err;
  EXPECT_EQ(RunTool({"query", kTestServiceName}).out, "STATE : 4  RUNNING\n");
  // The service is marked but still runs; ending its process lets the deletion finish.
  EXPECT_EQ(RunTool({"stop", kTestServiceName}).exitStatus, 0);
}

// The rows fail on different checks: no command, no service name, a word outside the table, one
// word too many, a missing code, a code that is no number. None gets as far as opening the
// manager, so no service has to be installed.
TEST(ServiceToolUsageTest, UnknownWordsShowTheUsage) {
  const std::vector<std::string> wrong[] = {
      {},
      {"query"},
      {"restart", "Zeltrano"},
      {"stop", "Zeltrano", "now"},
      {"control", "Zeltrano"},
      {"control", "Zeltrano", "x"},
  };
  for (const std::vector<std::string>& args : wrong) {
    ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Usage: zeltrano-sc", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace zeltrano
