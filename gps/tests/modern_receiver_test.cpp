// Receivers that send other talkers than "GP" and lines with damaged
// digits: the accepted talkers and the checksum test, each off by default.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gps/nmea_reading.h"
#include "gps/receiver_options.h"
#include "gps/tests/receiver_fixture.h"

namespace zeltrano {
namespace {

std::vector<std::string> CaptureLines() {
  std::ifstream in(ZELTRANO_SOURCE_DIR "/testdata/nmea/multi-constellation.nmea", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

struct CaptureCase {
  const char* name;
  const char* talkers;  // nullptr: the default
  bool verifyChecksum;
  int32_t fixCount;
  ReceiverStatus status;
  double latitudeMinutes;  // of 52 degrees N
  double altitude;
  int gpsSecond;  // of 08:15
};

class MultiConstellationCapture : public ReceiverTest,
                                  public testing::WithParamInterface<CaptureCase> {};

TEST_P(MultiConstellationCapture, DecodesWhatTheOptionsAccept) {
  const CaptureCase& c = GetParam();
  ReceiverOptions options;
  if (c.talkers != nullptr) options.talkers = ParseNmeaTalkers(c.talkers);
  options.verifyChecksum = c.verifyChecksum;
  gps.SetReceiverOptions(options);
  std::vector<std::string> lines = CaptureLines();
  ASSERT_EQ(lines.size(), 26u);
  for (const std::string& line : lines) DecodeNmeaLine(line, &gps);

  ReceiverStatus status;
  LocationRecord record = Location(&status);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(record.fixCount, c.fixCount);
  if (c.fixCount == 0) return;
  EXPECT_NEAR(record.latitude, 52 + c.latitudeMinutes / 60, 1e-9);
  EXPECT_DOUBLE_EQ(record.altitude, c.altitude);
  EXPECT_EQ(record.gpsTime, (SystemTime{2026, 12, 2, 15, 8, 15, static_cast<uint16_t>(c.gpsSecond), 0}));
}

// Burst 1 and 2 are whole; burst 3 has a damaged latitude in its RMC and a
// damaged height in its GGA, both with the checksums of the whole lines.
// RMC after a GGA fix only takes its time, so fixes come from RMC 1 and
// every GGA.
INSTANTIATE_TEST_SUITE_P(
    Table, MultiConstellationCapture,
    testing::Values(
        CaptureCase{"DefaultTakesNoGnSentences", nullptr, false, 0, kNoConnection, 0, 0, 0},
        CaptureCase{"GpAloneTakesNone", "GP", true, 0, kNoConnection, 0, 0, 0},
        CaptureCase{"GnWithoutChecksumTakesTheDamagedLines", "GP GN", false, 4, kPositionValid,
                    30.1248, 94.9, 2},
        CaptureCase{"GnWithChecksumIgnoresThem", "GP GN", true, 3, kPositionValid, 30.1241, 34.7, 1},
        CaptureCase{"ChecksumAloneChangesNothingForGp", nullptr, true, 0, kNoConnection, 0, 0, 0}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

struct LineCase {
  const char* name;
  const char* talkers;
  const char* line;
  double latitude;  // 0: nothing decoded
};

class TalkerLines : public ReceiverTest, public testing::WithParamInterface<LineCase> {};

TEST_P(TalkerLines, FirstAcceptedTagCounts) {
  const LineCase& c = GetParam();
  ReceiverOptions options;
  options.talkers = ParseNmeaTalkers(c.talkers);
  gps.SetReceiverOptions(options);
  Feed(c.line);
  EXPECT_NEAR(gps.latitude, c.latitude, 1e-9);
  EXPECT_EQ(gps.fixCount, c.latitude != 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TalkerLines,
    testing::Values(
        LineCase{"UnlistedTalkerIgnored", "GN", "$GLRMC,120000,A,1000.000,N,01000.000,E,,,151226,,*00", 0},
        LineCase{"ListedTalkerTaken", "GN GL", "$GLRMC,120000,A,1000.000,N,01000.000,E,,,151226,,*00", 10},
        LineCase{"GpDroppedWhenNotListed", "GN", "$GPRMC,120000,A,1000.000,N,01000.000,E,,,151226,,*00", 0},
        LineCase{"NoiseBeforeTheTag", "GN", "x$G$GNRMC,120000,A,2000.000,N,01000.000,E,,,151226,,*00", 20},
        LineCase{"EarliestOfTwoTalkersIsTheSentence", "GP GN",
                 "$GNRMC,120000,A,3000.000,N,01000.000,E,,,151226,,$GPRMC,120000,A,4000.000,N,"
                 "01000.000,E,,,151226,,*00",
                 30},
        LineCase{"OtherKindOfTheSameTalkerIgnored", "GN", "$GNGLL,1000.000,N,01000.000,E,120000,A,A*00", 0}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });


}  // namespace
}  // namespace zeltrano
