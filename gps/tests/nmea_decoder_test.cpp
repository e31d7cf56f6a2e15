/*
 * Feeds NMEA sentences to a receiver and checks the position, flags, time, watchdog calls and
 * clock settings they leave behind. RMC and GGA sentences share much of that state: an RMC brings
 * a date but no height, a GGA brings a height but no date, and ggaDecoded decides whether an RMC
 * after a GGA fix may replace the position. PGRME adds the error estimate without touching link or
 * watchdog. Several tests therefore depend on the order of sentences, and many set flags by hand
 * first so that a change, or its absence, becomes visible. The last tests cover objects that are
 * not receivers and arbitrary bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gps/tests/receiver_fixture.h"

namespace zeltrano {
namespace {

// Holds a time of day but no date, so the day has to come from the system clock.
constexpr const char* kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";
// The date 230394 is 23 March with a two-digit year; the century has to come from the system
// clock.
constexpr const char* kRmc =
    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

using DecoderTest = ReceiverTest;

TEST_F(DecoderTest, GgaFixFillsPositionHeightAndTodaysDate) {
  Feed(kGga);
  // 4807.038 means 48 degrees and 7.038 minutes: 7.038 / 60 = 0.1173.
  EXPECT_NEAR(gps.latitude, 48.1173, 1e-9);
  EXPECT_NEAR(gps.longitude, 11 + 31.0 / 60, 1e-12);
  EXPECT_DOUBLE_EQ(gps.altitude, 545.4);
  EXPECT_DOUBLE_EQ(gps.geoidSeparation, 46.9);
  EXPECT_EQ(gps.fixCount, 1);
  EXPECT_EQ(gps.ggaValid, 1);
  EXPECT_EQ(gps.ggaDecoded, 1);
  EXPECT_EQ(gps.altitudeValid, 1);
  EXPECT_EQ(gps.linkAlive, 1);
  EXPECT_EQ(*gps.gpsTime.ToSystemTime(), (SystemTime{2026, 12, 2, 15, 12, 35, 19, 0}));
  // The text is kept together with its line ending.
  EXPECT_EQ(gps.statusText, std::string(kGga) + "\r\n");
}

struct HemisphereCase {
  const char* north;
  const char* east;
  double latitudeSign, longitudeSign;
};

class Hemispheres : public ReceiverTest, public testing::WithParamInterface<HemisphereCase> {};

TEST_P(Hemispheres, OnlyUpperCaseSouthAndWestNegate) {
  const HemisphereCase& c = GetParam();
  Feed(std::string("$GPGGA,123519,4807.038,") + c.north + ",01131.000," + c.east +
       ",1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_NEAR(gps.latitude, c.latitudeSign * 48.1173, 1e-9);
  EXPECT_NEAR(gps.longitude, c.longitudeSign * (11 + 31.0 / 60), 1e-12);
}

// Only the exact fields "S" and "W" negate. Lower case, an empty field or a doubled letter counts
// as north or east.
INSTANTIATE_TEST_SUITE_P(Table, Hemispheres, testing::Values(
    HemisphereCase{"N", "E", 1, 1}, HemisphereCase{"S", "W", -1, -1},
    HemisphereCase{"s", "w", 1, 1}, HemisphereCase{"", "", 1, 1},
    HemisphereCase{"SS", "WW", 1, 1}));

TEST_F(DecoderTest, RmcTakesItsCenturyFromTheSystemClockAndSyncsOnlyInTheSameYear) {
  clock.SetNow({2009, 6, 0, 1, 8, 0, 0, 0});
  gps.timeSyncPending = 1;
  Feed(kRmc);
  // The clock's year 2009 supplies the century 20, which turns 94 into 2094.
  EXPECT_EQ(*gps.gpsTime.ToSystemTime(), (SystemTime{2094, 3, 2, 23, 12, 35, 19, 0}));
  EXPECT_EQ(gps.rmcValid, 1);
  // An RMC carries no height, so its fix leaves none valid.
  EXPECT_EQ(gps.altitudeValid, 0);
  EXPECT_EQ(gps.fixCount, 1);
  EXPECT_TRUE(clock.Sets().empty());  // 94 is not 09
  EXPECT_EQ(gps.timeSyncPending, 1);

  clock.SetNow({2094, 3, 0, 23, 12, 35, 30, 500});
  Feed(kRmc);
  ASSERT_EQ(clock.Sets().size(), 1u);
  // The clock goes back from 12:35:30.5 to the sentence's 12:35:19. The day of the week is passed
  // as 0, unlike in gpsTime, where it is filled in.
  EXPECT_EQ(clock.Sets()[0], (SystemTime{2094, 3, 0, 23, 12, 35, 19, 0}));
  EXPECT_EQ(gps.timeSyncPending, 0);
}

TEST_F(DecoderTest, RmcAfterGgaFixOnlyTakesItsTimeAndClearsGgaDecoded) {
  Feed(kGga);
  // A marker year: if the next RMC counted as a fix, it would overwrite this time.
  gps.lastFixTime = DateTimeValue::FromFields(2000, 1, 1, 0, 0, 0);
  // The position differs from that of the GGA, so taking it by mistake would show in the latitude.
  Feed("$GPRMC,123520,A,1111.111,S,02222.222,W,022.4,084.4,230394,003.1,W*6A");
  EXPECT_NEAR(gps.latitude, 48.1173, 1e-9);
  EXPECT_EQ(gps.fixCount, 1);
  EXPECT_EQ(gps.lastFixTime.ToSystemTime()->year, 2000);
  EXPECT_EQ(gps.ggaDecoded, 0);
  EXPECT_EQ(gps.altitudeValid, 1);
  EXPECT_EQ(gps.gpsTime.ToSystemTime()->year, 2094);
  EXPECT_EQ(gps.statusText, std::string(kGga) + "\r\n");  // the GGA text stays

  // The previous RMC cleared ggaDecoded and no GGA came in between, so this one is a full fix. It
  // replaces the position and drops the height of the GGA.
  Feed("$GPRMC,123521,A,1111.111,S,02222.222,W,022.4,084.4,230394,003.1,W*6A");
  EXPECT_NEAR(gps.latitude, -(11 + 11.111 / 60), 1e-12);
  EXPECT_EQ(gps.fixCount, 2);
  EXPECT_EQ(gps.altitudeValid, 0);
}

// The quality text and rmcValid are the starting point; the remaining fields are the state
// expected after the sentence.
struct QualityCase {
  const char* quality;
  int32_t rmcValid;
  int32_t ggaValid, altitudeValid, errorValid, fixes;
};

class GgaQuality : public ReceiverTest, public testing::WithParamInterface<QualityCase> {};

TEST_P(GgaQuality, OnlyExactlyZeroMeansNoFix) {
  const QualityCase& c = GetParam();
  gps.rmcValid = c.rmcValid;
  // Both flags start set, so that the table can tell clearing them from leaving them alone.
  gps.altitudeValid = 1;
  gps.errorValid = 1;
  Feed(std::string("$GPGGA,123519,4807.038,N,01131.000,E,") + c.quality +
       ",08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_EQ(gps.ggaValid, c.ggaValid);
  EXPECT_EQ(gps.altitudeValid, c.altitudeValid);
  EXPECT_EQ(gps.errorValid, c.errorValid);
  EXPECT_EQ(gps.fixCount, c.fixes);
}

// The quality is compared as text: an empty field and "00" still count as a fix. In the last row
// "0" clears ggaValid, but the valid RMC fix keeps the height and error flags.
INSTANTIATE_TEST_SUITE_P(Table, GgaQuality, testing::Values(
    QualityCase{"1", 0, 1, 1, 1, 1}, QualityCase{"", 0, 1, 1, 1, 1},
    QualityCase{"8", 0, 1, 1, 1, 1}, QualityCase{"00", 0, 1, 1, 1, 1},
    QualityCase{"0", 0, 0, 0, 0, 0}, QualityCase{"0", 1, 0, 1, 1, 0}));

TEST_F(DecoderTest, RmcWithoutFixClearsHeightAndErrorOnlyWithoutGgaFix) {
  gps.altitudeValid = gps.errorValid = gps.ggaValid = 1;
  Feed("$GPRMC,123519,V,,,,,,,230394,,*6A");
  EXPECT_EQ(gps.rmcValid, 0);
  EXPECT_EQ(gps.altitudeValid, 1);
  // With the GGA fix gone as well, no valid fix is left to which the height and error could
  // belong.
  gps.ggaValid = 0;
  Feed("$GPRMC,123519,V,,,,,,,230394,,*6A");
  EXPECT_EQ(gps.altitudeValid, 0);
  EXPECT_EQ(gps.errorValid, 0);
  EXPECT_EQ(gps.fixCount, 0);
}

TEST_F(DecoderTest, TagsAreFoundAnywhereAndDecodedRmcFirst) {
  // The GGA stands first in the line, yet the RMC must be decoded first. In text order the RMC
  // would only give its time and clear ggaDecoded, leaving one fix instead of two.
  Feed(std::string("\nnoise") + kGga + "junk" + kRmc);
  // Both decoded: the GGA fix after the RMC fix, so ggaDecoded stays set.
  EXPECT_EQ(gps.fixCount, 2);
  EXPECT_EQ(gps.ggaDecoded, 1);
  EXPECT_EQ(gps.rmcValid, 1);
  EXPECT_EQ(gps.ggaValid, 1);
}

TEST_F(DecoderTest, SecondOccurrenceOfATagInALineIsNotDecoded) {
  // Each tag is searched once per line, so a caller has to pass sentences of the same kind one at
  // a time to have them all decoded.
  Feed(std::string(kGga) + "\r\n" + kGga);
  EXPECT_EQ(gps.fixCount, 1);
}

TEST_F(DecoderTest, RmcDateAsLastFieldGivesInvalidTime) {
  // No comma follows the date here. The date is then not accepted and the time becomes invalid,
  // but the position still counts as a fix.
  Feed("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394");
  EXPECT_FALSE(gps.gpsTime.valid());
  EXPECT_EQ(gps.fixCount, 1);
}

TEST_F(DecoderTest, ErrorEstimateNeedsBothValuesPositiveAndLeavesLinkAndWatchdog) {
  Feed("$PGRME,15.0,M,45.0,M,25.0,M*22");
  EXPECT_DOUBLE_EQ(gps.horizontalError, 15.0);
  EXPECT_DOUBLE_EQ(gps.verticalError, 45.0);
  EXPECT_EQ(gps.errorValid, 1);
  EXPECT_EQ(gps.linkAlive, 0);
  EXPECT_TRUE(timers.Calls().empty());
  // One value of zero is enough to clear the flag, although the vertical error is still positive.
  Feed("$PGRME,0.0,M,45.0,M,25.0,M*22");
  EXPECT_EQ(gps.errorValid, 0);
  // Empty fields are not positive values either.
  Feed("$PGRME,,M,,M,,M*22");
  EXPECT_EQ(gps.errorValid, 0);
}

TEST_F(DecoderTest, EveryRmcAndGgaStopsThenRestartsTheWatchdog) {
  Feed("$GPRMC,123519,V,,,,,,,230394,,*6A");
  Feed("$GPGGA,123519,,,,,0,,,,,,,,*47");
  Feed("$GPGSV,3,1,10*71");
  auto calls = timers.Calls();
  // The RMC and the GGA, both without a fix, give a stop and a start each; the GSV gives none.
  // Stops therefore have even indexes and starts odd ones.
  ASSERT_EQ(calls.size(), 4u);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].start, i % 2 == 1);
    if (calls[i].start) {
      EXPECT_EQ(calls[i].period, std::chrono::milliseconds(2600));
    }
  }
}

// A watchdog that cannot be armed would never tell of a silence: the fix
// of that sentence is not reported as valid; the next sentence whose
// watchdog starts brings the link back.
TEST_F(DecoderTest, ASentenceWhoseWatchdogIsRefusedCountsAsSilence) {
  for (const char* sentence : {kRmc, kGga}) {
    SCOPED_TRACE(sentence);
    Feed(sentence);
    // Sets the error flag, so that its clearing after the refused start can be seen.
    Feed("$PGRME,15.0,M,45.0,M,25.0,M*22");
    ReceiverStatus status;
    Location(&status);
    ASSERT_EQ(status, kPositionValid);

    // Only the next start fails; the sentence fed after the checks can arm the watchdog again.
    timers.RefuseStarts(1);
    Feed(sentence);
    LocationRecord record = Location(&status);
    EXPECT_EQ(status, kNoConnection);
    EXPECT_EQ(record.altitudeValid, 0);
    EXPECT_EQ(record.errorValid, 0);
    EXPECT_EQ(record.fixCount, gps.fixCount) << "the position itself stays readable";

    Feed(sentence);
    Location(&status);
    EXPECT_EQ(status, kPositionValid);
    EXPECT_TRUE(timers.Running(0));
  }
}

TEST_F(DecoderTest, FirstGgaFixSetsTheClockOnceToTodayAtTheSentenceTime) {
  gps.timeSyncPending = 1;
  clock.RefuseSets(true);
  Feed(kGga);
  EXPECT_EQ(gps.timeSyncPending, 1);  // refused: the next fix tries again
  clock.RefuseSets(false);
  Feed(kGga);
  Feed(kGga);
  // The list also holds the refused attempt. The second GGA sets the clock and ends the pending
  // request, so the third adds no entry.
  ASSERT_EQ(clock.Sets().size(), 2u);
  EXPECT_EQ(clock.Sets()[1], (SystemTime{2026, 12, 0, 15, 12, 35, 19, 0}));
  EXPECT_EQ(gps.timeSyncPending, 0);
}

TEST_F(DecoderTest, GgaNearMidnightBelongsToTheNearestDay) {
  // At 00:00:01 on the 16th, 23:59:59 is two seconds ago if it belongs to the 15th but almost a
  // day ahead if it belongs to the 16th, so the 15th is taken.
  clock.SetNow({2026, 12, 0, 16, 0, 0, 1, 0});
  gps.timeSyncPending = 1;
  Feed("$GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_EQ(*gps.gpsTime.ToSystemTime(), (SystemTime{2026, 12, 2, 15, 23, 59, 59, 0}));
  EXPECT_EQ(clock.Sets().at(0), (SystemTime{2026, 12, 0, 15, 23, 59, 59, 0}));

  clock.SetNow({2026, 12, 0, 31, 23, 59, 59, 0});
  // The same rule forwards, across the end of the year. Quality 0 shows that gpsTime is set even
  // without a fix.
  Feed("$GPGGA,000001,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_EQ(*gps.gpsTime.ToSystemTime(), (SystemTime{2027, 1, 5, 1, 0, 0, 1, 0}));
}

// The fixture's receiver was built on 1 December 2026: the clock is never
// set to a date before that, whatever the sentence and the clock say; the
// next fix tries again.
struct ClockSetCase {
  const char* name;
  SystemTime now;
  std::string sentence;
  // Empty means that the clock must not be set and the request stays pending.
  std::optional<SystemTime> set;
};

// googletest finds this overload through the namespace of the type and prints the name instead of
// the raw bytes of the struct.
void PrintTo(const ClockSetCase& c, std::ostream* out) { *out << c.name; }

class ClockSetting : public ReceiverTest, public testing::WithParamInterface<ClockSetCase> {};

TEST_P(ClockSetting, NeverStepsToADateBeforeTheBuildDate) {
  const ClockSetCase& c = GetParam();
  clock.SetNow(c.now);
  gps.timeSyncPending = 1;
  Feed(c.sentence);
  if (c.set) {
    ASSERT_EQ(clock.Sets().size(), 1u);
    EXPECT_EQ(clock.Sets()[0], *c.set);
    EXPECT_EQ(gps.timeSyncPending, 0);
  } else {
    EXPECT_TRUE(clock.Sets().empty());
    EXPECT_EQ(gps.timeSyncPending, 1);
  }
}

// The build date itself is allowed. In the second case the nearest day is 30 November, one day too
// early; in the last the year matches the clock, so only the build date stops the setting.
INSTANTIATE_TEST_SUITE_P(Table, ClockSetting, testing::Values(
    ClockSetCase{"GgaOnTheBuildDate", {2026, 12, 0, 1, 0, 0, 0, 500},
                 "$GPGGA,000001,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47",
                 SystemTime{2026, 12, 0, 1, 0, 0, 1, 0}},
    ClockSetCase{"GgaWithTheClockBeforeTheBuildDate", {2026, 11, 0, 30, 23, 59, 58, 0},
                 "$GPGGA,235959,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", std::nullopt},
    ClockSetCase{"RmcOfTheClocksYearAfterTheBuildDate", {2026, 12, 0, 15, 12, 0, 0, 0},
                 "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A",
                 SystemTime{2026, 12, 0, 15, 12, 35, 19, 0}},
    ClockSetCase{"RmcOfTheClocksYearBeforeTheBuildDate", {2009, 3, 0, 23, 12, 0, 0, 0},
                 "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230309,003.1,W*6A",
                 std::nullopt}),
    [](const testing::TestParamInfo<ClockSetCase>& info) { return info.param.name; });

// A height field that is empty measured nothing: the fix has no height.
// Any number, 0 among them, is one.
struct HeightCase {
  const char* name;
  const char* height;
  int32_t altitudeValid;
  double altitude;
};

void PrintTo(const HeightCase& c, std::ostream* out) { *out << c.name; }

class GgaHeight : public ReceiverTest, public testing::WithParamInterface<HeightCase> {};

TEST_P(GgaHeight, IsValidOnlyWhenTheFieldHoldsOne) {
  const HeightCase& c = GetParam();
  Feed(std::string("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,") + c.height +
       ",M,46.9,M,,*47");
  EXPECT_EQ(gps.fixCount, 1);
  EXPECT_EQ(gps.ggaValid, 1);
  EXPECT_EQ(gps.altitudeValid, c.altitudeValid);
  // For an empty field the altitude reads 0, the same as for a measured "0.0"; only altitudeValid
  // tells the two apart.
  EXPECT_DOUBLE_EQ(gps.altitude, c.altitude);
  EXPECT_DOUBLE_EQ(gps.geoidSeparation, 46.9);
  EXPECT_EQ(Location().altitudeValid, c.altitudeValid);
}

INSTANTIATE_TEST_SUITE_P(Table, GgaHeight, testing::Values(
    HeightCase{"Measured", "545.4", 1, 545.4}, HeightCase{"Zero", "0.0", 1, 0},
    HeightCase{"BelowSeaLevel", "-12.5", 1, -12.5}, HeightCase{"Empty", "", 0, 0}),
    [](const testing::TestParamInfo<HeightCase>& info) { return info.param.name; });

TEST_F(DecoderTest, AGgaFixWithoutHeightAfterOneWithHeightHasNone) {
  Feed(kGga);
  EXPECT_EQ(gps.altitudeValid, 1);
  // The flag describes the latest fix and is not carried over from the one before.
  Feed("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,,M,,M,,*47");
  EXPECT_EQ(gps.altitudeValid, 0);
  EXPECT_EQ(gps.fixCount, 2);
}

TEST_F(DecoderTest, ImpossibleTimeOfDayLeavesGpsTimeInvalid) {
  // Hour 24, minute 60 and second 61 are all out of range. This spoils the time but not the
  // position.
  Feed("$GPGGA,246061,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_FALSE(gps.gpsTime.valid());
  EXPECT_EQ(gps.fixCount, 1);
}

TEST_F(DecoderTest, SentenceSeenOnlyWhileAutoReopenIsOn) {
  Feed(kGga);
  // The sentence was decoded, but the flag is left alone while autoReopen is off.
  EXPECT_EQ(gps.sentenceSeen, 0);
  gps.autoReopen = 1;
  Feed("$GPRMC,123519,V,,,,,,,230394,,*6A");
  EXPECT_EQ(gps.sentenceSeen, 1);
}

TEST(DecodeNmeaLine, IgnoresAUserThatIsNotAReceiver) {
  const std::string lines[] = {std::string(kRmc) + "\r\n", std::string(kGga) + "\r\n",
                               "$PGRME,15.0,M,45.0,M,25.0,M*22\r\n"};
  // The receiver's own base class, with a watchdog and link flags of its
  // own, is not a receiver.
  ManualTimerFactory baseTimers;
  // This object has the same link and fix flags as a receiver, so a check that accepted any CGPS
  // would change them.
  CGPS base(baseTimers);
  CObject other;
  for (const std::string& line : lines) {
    DecodeNmeaLine(line, &base);
    DecodeNmeaLine(line, &other);
    DecodeNmeaLine(line, nullptr);
  }
  EXPECT_TRUE(baseTimers.Calls().empty()) << "the watchdog of a non-receiver was used";
  EXPECT_EQ(base.linkAlive, 0);
  EXPECT_EQ(base.rmcValid, 0);
  EXPECT_EQ(base.ggaValid, 0);

  // The same lines do reach a receiver.
  TestClock clock{{2026, 12, 0, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps(clock, timers, beeper);
  for (const std::string& line : lines) DecodeNmeaLine(line, &gps);
  EXPECT_EQ(gps.fixCount, 2);
  EXPECT_EQ(gps.errorValid, 1);
  // A stop and a start each for the RMC and the GGA; the PGRME adds no calls.
  EXPECT_EQ(timers.Calls().size(), 4u);
}

// Random bytes around the tags (zero bytes, commas and line feeds among
// them), fields far too long, numbers far too big: every line leaves the
// lock free and the watchdog running when it held a $GPRMC or $GPGGA, and
// afterwards a sentence decodes as it does on a fresh receiver.
TEST_F(DecoderTest, AnyBytesDecodeWithoutHarm) {
  // The fixed seed gives the same lines on each run with the same library, so a failure can be
  // repeated.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<std::string> lines;
  for (int round = 0; round < 300; ++round) {
    std::string line(static_cast<size_t>(random() % 200), '\0');
    for (char& c : line) c = static_cast<char>(byte(random));
    static const char* kTags[] = {"$GPRMC", "$GPGGA", "$PGRME"};
    // The tag goes into the middle, with noise before and after it; the three tags take turns, 100
    // lines each.
    line.insert(line.size() / 2, kTags[round % 3]);
    lines.push_back(line);
  }
  lines.push_back(std::string(10000, ','));
  lines.push_back("$GPGGA" + std::string(10000, ','));
  lines.push_back(std::string(10000, '9') + "$GPRMC");
  lines.push_back("$GPRMC");
  // The length must be given, because construction from the pointer alone would stop at the zero
  // byte inside. 17 also takes in the literal's own final zero.
  lines.push_back(std::string("$GPRMC,1\0,A,4807", 17));
  lines.push_back("$PGRME,1e308,M,-1e308,M");
  // 1e999 is beyond the range of a double, unlike the 1e308 of the line before.
  lines.push_back("$GPGGA,999999,99999.99999,S,999999.9999,W,9,,,1e999,M,-1e999,M,,*00");

  for (const std::string& line : lines) {
    // Forget the calls of earlier lines, so that the count below belongs to this line alone.
    timers.ClearCalls();
    DecodeNmeaLine(line, &gps);
    ASSERT_TRUE(gps.receiverLock.try_lock()) << "the lock is still held";
    gps.receiverLock.unlock();
    // Counts a tag once however often it occurs, as the decoder does. The whole line is searched,
    // since random bytes might form another tag.
    size_t watchdogSentences = (line.find("$GPRMC") != std::string::npos ? 1 : 0) +
                               (line.find("$GPGGA") != std::string::npos ? 1 : 0);
    auto calls = timers.Calls();
    ASSERT_EQ(calls.size(), 2 * watchdogSentences);
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].start, i % 2 == 1);
  }

  // Some of the lines above may have counted as fixes, so the final check is relative to this
  // number.
  int32_t fixes = gps.fixCount;
  Feed(kGga);
  ReceiverStatus status;
  LocationRecord record = Location(&status);
  EXPECT_EQ(status, kPositionValid);
  EXPECT_NEAR(record.latitude, 48.1173, 1e-9);
  EXPECT_NEAR(record.longitude, 11 + 31.0 / 60, 1e-12);
  EXPECT_DOUBLE_EQ(record.altitude, 545.4);
  EXPECT_DOUBLE_EQ(record.geoidSeparation, 46.9);
  EXPECT_EQ(record.fixCount, fixes + 1);
  EXPECT_EQ(record.gpsTime, (SystemTime{2026, 12, 2, 15, 12, 35, 19, 0}));
  EXPECT_EQ(gps.statusText, std::string(kGga) + "\r\n");
}

}  // namespace
}  // namespace zeltrano
