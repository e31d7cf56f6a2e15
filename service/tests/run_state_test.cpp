/*
 * Checks StateAfterControl against a table of control code, success flag and expected state, with
 * each row run as a test of its own.
 */
#include "service/run_state.h"

#include <gtest/gtest.h>

#include "platform/services/service_manager.h"

namespace zeltrano {
namespace {

struct ControlCase {
  uint32_t control;
  bool succeeded;
  uint32_t reported;
};

class ControlHandlerTable : public testing::TestWithParam<ControlCase> {};

TEST_P(ControlHandlerTable, ReportsSuccessOrPendingStateAndLeavesOtherCodes) {
  // The current state passed in is kServicePaused for every row. For interrogate and for 200 the
  // expected kServicePaused therefore means unchanged, whereas stop and continue must move away
  // from it.
  EXPECT_EQ(StateAfterControl(GetParam().control, GetParam().succeeded, kServicePaused),
            GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Table, ControlHandlerTable, testing::Values(
    ControlCase{kServiceControlStop, true, kServiceStopped},
    ControlCase{kServiceControlStop, false, kServiceStopPending},
    ControlCase{kServiceControlPause, true, kServicePaused},
    ControlCase{kServiceControlPause, false, kServicePausePending},
    ControlCase{kServiceControlContinue, true, kServiceRunning},
    ControlCase{kServiceControlContinue, false, kServiceContinuePending},
    ControlCase{kServiceControlInterrogate, true, kServicePaused},
    ControlCase{kServiceControlInterrogate, false, kServicePaused},
    ControlCase{200, true, kServicePaused}));

}  // namespace
}  // namespace zeltrano
