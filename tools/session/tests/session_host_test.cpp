// The session companion's location: from the pipe's answer, kept for at
// most 100 ms, and the record before any sentence when there is none.

#include "tools/session/session_host.h"

#include <gtest/gtest.h>

#include <optional>

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

class SessionHostTest : public testing::Test {
 protected:
  // A host whose pipe answers with `answer` (none: no answer) and counts
  // the questions, on a clock of the test.
  SessionHost MakeHost() {
    return SessionHost(
        [this]() -> std::optional<LocationWire> {
          ++questions;
          return answer;
        },
        [this] { return now; });
  }

  // What a receiver that has seen nothing gives.
  LocationRecord FreshReceiversRecord() {
    CGPSGarmin fresh{clock, timers, beeper};
    LocationRecord record;
    EXPECT_EQ(fresh.GetLocation(record), kNoConnection);
    return record;
  }

  TestClock clock{{2001, 6, 3, 6, 22, 53, 8, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  std::optional<LocationWire> answer;
  int questions = 0;
  SessionHost::Clock::time_point now{};
};

TEST_F(SessionHostTest, WithoutAnAnswerItIsStatus3AndTheRecordBeforeAnySentence) {
  SessionHost host = MakeHost();
  LocationRecord record;
  record.longitude = 5;  // whatever the caller held goes
  EXPECT_EQ(host.GetLocation(record), kNoConnection);
  EXPECT_EQ(PackLocationRecord(record, 0), PackLocationRecord(FreshReceiversRecord(), 0));
  EXPECT_EQ(PackLocationRecord(RecordBeforeAnySentence(), 0), PackLocationRecord(FreshReceiversRecord(), 0));
}

TEST_F(SessionHostTest, TheAnswerGivesTheRecordAndTheStatusOfItsTrailer) {
  CGPSGarmin gps{clock, timers, beeper};
  DecodeNmeaLine("$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D\r\n", &gps);
  LocationRecord sent;
  const ReceiverStatus status = gps.GetLocation(sent);
  answer = PackLocationRecord(sent, status);
  SessionHost host = MakeHost();
  LocationRecord record;
  EXPECT_EQ(host.GetLocation(record), status);
  EXPECT_EQ(PackLocationRecord(record, status), *answer);
}

TEST_F(SessionHostTest, AnAnswerServesFor100MsThenThePipeIsAskedAgain) {
  SessionHost host = MakeHost();
  LocationRecord sent;
  sent.latitude = 48.1;
  answer = PackLocationRecord(sent, kPositionInvalid);
  LocationRecord record;
  EXPECT_EQ(host.GetLocation(record), kPositionInvalid);
  EXPECT_EQ(questions, 1);

  // Within 100 ms the copy answers, even where the service has changed.
  sent.latitude = 49.2;
  answer = PackLocationRecord(sent, kPositionValid);
  now += 100ms;
  EXPECT_EQ(host.GetLocation(record), kPositionInvalid);
  EXPECT_EQ(record.latitude, 48.1);
  EXPECT_EQ(questions, 1);

  // Past them, the pipe is asked again; so is it after a failure.
  now += 1ms;
  EXPECT_EQ(host.GetLocation(record), kPositionValid);
  EXPECT_EQ(record.latitude, 49.2);
  EXPECT_EQ(questions, 2);
  answer.reset();
  now += 101ms;
  EXPECT_EQ(host.GetLocation(record), kNoConnection);
  now += 101ms;
  answer = PackLocationRecord(sent, kPositionValid);
  EXPECT_EQ(host.GetLocation(record), kPositionValid);
  EXPECT_EQ(questions, 4);
}

}  // namespace
}  // namespace zeltrano
