// The application object with the service control manager in memory.

#include "service/zeltrano_app.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/testing/counting_beeper.h"
#include "platform/testing/fake_service_manager.h"
#include "platform/testing/manual_timer.h"
#include "platform/testing/temporary_root.h"
#include "platform/testing/test_clock.h"
#include "service/app_texts.h"

namespace zeltrano {
namespace {

class ZeltranoAppTest : public testing::Test {
 protected:
  AppPlatform Platform() {
    AppPlatform platform;
    platform.services = &services_;
    platform.beeper = &beeper_;
    platform.clock = &clock_;
    platform.timers = &timers_;
    return platform;
  }

  size_t CountCalls(const std::string& call) {
    std::vector<std::string> calls = services_.Calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
  }

  TemporaryRoot root_;
  FakeServiceManager services_{&Registry::Default()};
  CountingBeeper beeper_;
  TestClock clock_;
  ManualTimerFactory timers_;
};

TEST_F(ZeltranoAppTest, ReloadSendsNoControlToAStoppedService) {
  services_.AddService(kServiceName, kServiceStopped);
  CZeltranoApp app(Platform());
  app.ReloadService();
  EXPECT_EQ(CountCalls("ControlService Zeltrano 2"), 0u);
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

TEST_F(ZeltranoAppTest, ReloadPausesThenContinuesOnceThePauseIsReported) {
  services_.AddService(kServiceName, kServiceRunning);
  // Running at the first query; pause-pending twice, then paused.
  services_.ScriptStates(kServiceName, {kServiceRunning, kServicePausePending, kServicePausePending,
                                        kServicePaused});
  CZeltranoApp app(Platform());
  app.ReloadService();
  std::vector<std::string> calls = services_.Calls();
  auto pause = std::find(calls.begin(), calls.end(), "ControlService Zeltrano 2");
  auto resume = std::find(calls.begin(), calls.end(), "ControlService Zeltrano 3");
  ASSERT_NE(pause, calls.end());
  ASSERT_NE(resume, calls.end());
  EXPECT_LT(pause, resume);
  EXPECT_EQ(std::count(pause, resume, "QueryServiceStatus Zeltrano"), 3);
  EXPECT_EQ(services_.OpenHandles(), 0u);
}

TEST_F(ZeltranoAppTest, WithoutStatusWindowTheStartFailsAndControlsStayPending) {
  CZeltranoApp app(Platform());
  // The dispatcher returns once the service has reported itself stopped.
  app.ServiceDispatcherThread();
  ASSERT_EQ(services_.Reports().size(), 1u);
  EXPECT_EQ(services_.Reports()[0].currentState, kServiceStopped);
  EXPECT_EQ(app.GetRunState(), RunStateIdle);
  EXPECT_EQ(beeper_.count, 0);
}

}  // namespace
}  // namespace zeltrano
