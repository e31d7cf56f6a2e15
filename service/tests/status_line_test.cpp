// The status line that systemd shows for the service.

#include <gtest/gtest.h>

#include "service/run_state.h"
#include "service/status_line.h"

namespace zeltrano {
namespace {

// The signs of the coordinates turn into the letters N, S, E and W, and the age is cut, not
// rounded: 2.7 shows as 2 s and 0.2 as 0 s. A paused or stopping service shows no fix even when
// the receiver has a valid one.
TEST(StatusLineTest, StateAndReceiverInOneShortLine) {
  LocationRecord north;
  north.latitude = 48.1173;
  north.longitude = 11.5167;
  north.positionAge = 2.7;
  LocationRecord south = north;
  south.latitude = -33.8688;
  south.longitude = -151.2093;
  south.positionAge = 0.2;
  struct Case {
    int32_t runState;
    ReceiverStatus status;
    LocationRecord record;
    // When not empty, it takes the place of "receiver silent" in the line, without its trailing
    // blanks.
    std::string portProblem;
    std::string line;
  } cases[] = {
      {RunStateRunning, kPositionValid, north, "", "Running; fix 48.11730 N 11.51670 E, 2 s old"},
      {RunStateRunning, kPositionValid, south, "", "Running; fix 33.86880 S 151.20930 W, 0 s old"},
      {RunStateRunning, kPositionInvalid, north, "", "Running; no fix"},
      {RunStateRunning, kNoConnection, north, "", "Running; receiver silent"},
      {RunStateRunning, kNoConnection, north, "Com Port: Access is denied.  ",
       "Running; Com Port: Access is denied."},
      {RunStatePaused, kPositionValid, north, "", "Paused"},
      {RunStateIdle, kNoConnection, north, "", "Starting"},
      {RunStateStopped, kPositionValid, north, "", "Stopping"},
  };
  for (const Case& c : cases) {
    // The expected line doubles as the message, since it names the failed case.
    EXPECT_EQ(ServiceStatusLine(c.runState, c.status, c.record, c.portProblem), c.line) << c.line;
  }
}

}  // namespace
}  // namespace zeltrano
