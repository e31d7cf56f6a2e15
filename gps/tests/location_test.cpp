/*
 * Checks what a caller gets from the receiver: the location record with its status, the packed
 * form of that record, and the blocking wait for a GPS time. Sentences or flags set by hand put
 * the receiver into a state, and the record is then read back through Location or GetLocation. The
 * age tests move a test clock, while the wait tests run on real time with a second thread or a
 * real timeout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gps/tests/receiver_fixture.h"

namespace zeltrano {
namespace {

using LocationTest = ReceiverTest;

constexpr const char* kGga = "$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

TEST_F(LocationTest, BeforeAnySentenceNoConnectionAndTheEpochAsGpsTime) {
  ReceiverStatus status;
  LocationRecord record = Location(&status);
  EXPECT_EQ(status, kNoConnection);
  EXPECT_EQ(record.longitude, 0);
  EXPECT_EQ(record.altitudeValid, 0);
  // -1 stands for no fix so far. A clock set back also gives negative ages, as the -30 in the next
  // test shows, so the sign alone does not prove that a fix is missing.
  EXPECT_EQ(record.positionAge, -1);
  EXPECT_EQ(record.fixCount, 0);
  EXPECT_EQ(record.gpsTime, (SystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
}

TEST_F(LocationTest, PositionAgeCountsWholeSecondsOfTheSystemClock) {
  // Starting at 12:00:00.900, a step of 0.2 s reaches 12:00:01.100. The age is then already 1,
  // because the fractions of both times are ignored; 89 s more give 90.
  clock.SetNow({2026, 12, 0, 15, 12, 0, 0, 900});
  Feed(kGga);
  EXPECT_EQ(Location().positionAge, 0);
  clock.AdvanceSeconds(0.2);  // the second changes
  EXPECT_EQ(Location().positionAge, 1);
  clock.AdvanceSeconds(89);
  EXPECT_EQ(Location().positionAge, 90);
  clock.SetNow({2026, 12, 0, 15, 11, 59, 30, 0});  // set back behind the fix
  EXPECT_EQ(Location().positionAge, -30);
}

struct StatusCase {
  int32_t linkAlive, rmcValid, ggaValid;
  ReceiverStatus status;
};

class StatusRule : public ReceiverTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusRule, LinkFirstThenEitherFix) {
  gps.linkAlive = GetParam().linkAlive;
  gps.rmcValid = GetParam().rmcValid;
  gps.ggaValid = GetParam().ggaValid;
  ReceiverStatus status;
  Location(&status);
  EXPECT_EQ(status, GetParam().status);
}

// A dead link wins even when both fixes are valid; with a live link, one valid fix of either kind
// is enough.
INSTANTIATE_TEST_SUITE_P(Table, StatusRule, testing::Values(
    StatusCase{0, 1, 1, kNoConnection}, StatusCase{1, 0, 0, kPositionInvalid},
    StatusCase{1, 1, 0, kPositionValid}, StatusCase{1, 0, 1, kPositionValid}));

TEST_F(LocationTest, RmcWithoutFixAfterSilenceStillValidFromEarlierGga) {
  Feed(kGga);
  gps.OnTimer(CGPS::kWatchdogTimerId);  // silence
  ReceiverStatus status;
  Location(&status);
  EXPECT_EQ(status, kNoConnection);
  // This sentence holds no position, but it brings the link back. The watchdog left ggaValid set,
  // so the earlier GGA fix makes the status valid again.
  Feed("$GPRMC,120003,V,,,,,,,151226,,*6A");
  Location(&status);
  EXPECT_EQ(status, kPositionValid);
}

TEST_F(LocationTest, ImpossibleDateLeavesTheCallersTimeAndZeroBytesOnTheWire) {
  Feed("$GPRMC,120000,A,4807.038,N,01131.000,E,0,0,310426,,*6A");  // 31 April
  LocationRecord record;
  // Recognisable values, so that any write to the time by GetLocation would show.
  record.gpsTime = {1, 2, 3, 4, 5, 6, 7, 8};
  gps.GetLocation(record);
  EXPECT_EQ(record.gpsTime, (SystemTime{1, 2, 3, 4, 5, 6, 7, 8}));

  LocationRecord fresh;
  gps.GetLocation(fresh);
  LocationWire wire = PackLocationRecord(fresh, 1);
  // Bytes 64 to 79 are the eight 16-bit fields of gpsTime, which stay zero in a fresh record.
  for (size_t i = 64; i < 80; ++i) EXPECT_EQ(wire[i], 0) << i;
}

TEST(LocationWire, LittleEndianFieldsAtTheirOffsets) {
  LocationRecord record;
  record.longitude = 11.5;
  record.latitude = -48.25;
  record.positionAge = -1;
  record.altitudeValid = 1;
  record.errorValid = 0;
  record.gpsTime = {2026, 12, 2, 15, 12, 35, 19, 0};
  record.fixCount = 0x01020304;
  LocationWire wire = PackLocationRecord(record, 3);

  // 11.5 is 0x4027000000000000 as an IEEE 754 double, lowest byte first.
  const uint8_t longitude[8] = {0, 0, 0, 0, 0, 0, 0x27, 0x40};
  EXPECT_TRUE(std::equal(longitude, longitude + 8, wire.begin()));
  // The age of -1 travels as an eight-byte double, not as an integer.
  const uint8_t age[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0xBF};  // -1.0
  EXPECT_TRUE(std::equal(age, age + 8, wire.begin() + 48));
  EXPECT_EQ(wire[56], 1);
  EXPECT_EQ(wire[64], 0xEA);  // 2026 = 0x07EA
  EXPECT_EQ(wire[65], 0x07);
  EXPECT_EQ(wire[68], 2);     // day of week before the day
  EXPECT_EQ(wire[70], 15);
  EXPECT_EQ(wire[80], 0x04);
  EXPECT_EQ(wire[83], 0x01);
  // The second argument of PackLocationRecord follows the record and comes back through the
  // trailer pointer.
  EXPECT_EQ(wire[84], 3);

  int32_t trailer = 0;
  LocationRecord back = UnpackLocationRecord(wire.data(), &trailer);
  EXPECT_EQ(trailer, 3);
  EXPECT_EQ(back.latitude, -48.25);
  EXPECT_EQ(back.gpsTime, record.gpsTime);
  EXPECT_EQ(back.fixCount, record.fixCount);
}

TEST(WaitForGpsTime, ReturnsTheTimeOfTheNextSentence) {
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(SystemClock::Default(), timers, beeper);
  DateTimeValue time;
  std::atomic<int32_t> result{-1};
  std::thread waiter([&] { result = gps.WaitForGpsTime(time); });
  // Wait until the other thread has registered its query. A sentence decoded before that would not
  // answer it, and the wait would run into its timeout.
  while (true) {
    std::lock_guard<std::mutex> guard(gps.receiverLock);
    if (gps.timeQueryPending == 1) break;
  }
  // Status V means no fix, yet the time and date of the sentence are enough to end the wait.
  DecodeNmeaLine("$GPRMC,081500,V,,,,,,,151226,,*6A\r\n", &gps);
  waiter.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(*time.ToSystemTime(), (SystemTime{2026, 12, 2, 15, 8, 15, 0, 0}));
}

TEST(WaitForGpsTime, GivesUpAfterMoreThanThreeAndAtMostFourSeconds) {
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(SystemClock::Default(), timers, beeper);
  DateTimeValue time;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gps.WaitForGpsTime(time), 0);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GT(waited, std::chrono::seconds(3));
  EXPECT_LE(waited, std::chrono::milliseconds(4500));  // 4 s plus scheduling slack
  // A wait that timed out must also withdraw its query.
  EXPECT_EQ(gps.timeQueryPending, 0);
}

}  // namespace
}  // namespace zeltrano
