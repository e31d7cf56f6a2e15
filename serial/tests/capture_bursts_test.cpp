/*
 * Checks how CaptureBursts cuts a recorded NMEA text into bursts of sentences. A table of small
 * captures gives the exact bytes of each expected burst: comments and blank lines are gone, lines
 * end in CR LF, and a burst starts at a new time or at a repeated sentence kind. A last test
 * counts the sentences of bundled recordings by its own loop and compares the sum with the counts
 * that the bursts carry.
 */
#include "serial/capture_bursts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zeltrano {
namespace {

std::vector<std::string> Bytes(const std::vector<CaptureBurst>& bursts) {
  std::vector<std::string> bytes;
  for (const CaptureBurst& burst : bursts) bytes.push_back(burst.bytes);
  return bytes;
}

struct BurstCase {
  const char* name;
  std::string capture;
  std::vector<std::string> bursts;
};

class CaptureBurstsTest : public testing::TestWithParam<BurstCase> {};

// In NewTimeStartsABurst the $PGRME line has no time of its own and stays with 100000; the $GPRMC
// with 100001 opens the second burst.
TEST_P(CaptureBurstsTest, CutsBySecond) {
  EXPECT_EQ(Bytes(CaptureBursts(GetParam().capture)), GetParam().bursts);
}

INSTANTIATE_TEST_SUITE_P(
    CaptureBursts, CaptureBurstsTest,
    testing::Values(
        BurstCase{"CommentsAndBlankLinesAreLeftOut",
                  "# Name: x\n\n$GPRMC,1\r\n# note\n$GPGSV,3\n",
                  {"$GPRMC,1\r\n$GPGSV,3\r\n"}},
        BurstCase{"NewTimeStartsABurst",
                  "$GPRMC,100000,A\n$GPGGA,100000\n$PGRME,1\n$GPRMC,100001,A\n$GPGGA,100001\n",
                  {"$GPRMC,100000,A\r\n$GPGGA,100000\r\n$PGRME,1\r\n",
                   "$GPRMC,100001,A\r\n$GPGGA,100001\r\n"}},
        BurstCase{"RepeatedKindStartsABurstWhenTimesAreEmpty",
                  "$GPGGA,,,\n$GPGSA\n$GPGGA,,,\n",
                  {"$GPGGA,,,\r\n$GPGSA\r\n", "$GPGGA,,,\r\n"}},
        BurstCase{"OtherTalkersCountToo", "$GNRMC,1\n$GNRMC,2\n", {"$GNRMC,1\r\n", "$GNRMC,2\r\n"}},
        BurstCase{"SentencesBeforeTheFirstFixJoinIt", "$GPGSV,1\n$GPRMC,5\n$GPGGA,5\n",
                  {"$GPGSV,1\r\n$GPRMC,5\r\n$GPGGA,5\r\n"}},
        BurstCase{"LastLineWithoutLineEnd", "$GPRMC,1", {"$GPRMC,1\r\n"}},
        BurstCase{"NothingButComments", "# a\n# b\n", {}}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

TEST(CaptureBursts, EveryBundledCaptureKeepsAllItsSentences) {
  for (const char* name : {"garmin48.log", "foretrex-201.log", "GPSmap-76S.log"}) {
    std::ifstream in(std::string(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/" + name, std::ios::binary);
    std::string capture(std::istreambuf_iterator<char>(in), {});
    int sentences = 0;
    for (size_t at = 0; at < capture.size();) {
      size_t end = capture.find('\n', at);
      if (end == std::string::npos) end = capture.size();
      std::string line = capture.substr(at, end - at);
      // Without its CR a line that holds nothing else counts as blank.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] != '#') ++sentences;
      // After a last line without a line end this goes one past the size, which ends the loop.
      at = end + 1;
    }
    std::vector<CaptureBurst> bursts = CaptureBursts(capture);
    int counted = 0;
    for (const CaptureBurst& burst : bursts) counted += burst.sentences;
    EXPECT_EQ(counted, sentences) << name;
    // A recording that cannot be read gives 0 sentences on both sides, so only this check fails
    // then.
    EXPECT_GT(bursts.size(), 3u) << name;
  }
}

}  // namespace
}  // namespace zeltrano
