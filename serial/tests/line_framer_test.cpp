/*
 * Checks how LineFramer cuts collected text into lines, looking both at what reaches the callback
 * and at what stays pending. Append only gathers text and Frame does the cutting, so each test
 * appends first and then runs a pass. The cases pin down the rule: a text is cut after its first
 * line feed once at least two characters follow, a line feed at the very start stops the cutting,
 * and more than 512 bytes left after the cuts go out whole. The later tests follow the arrival
 * stamp of each byte, which can be asked for only during a delivery.
 */
#include "serial/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrano {
namespace {

const std::string kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
const std::string kGsa = "$GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,2.1*39\r\n";

struct FramingCase {
  const char* name;
  std::vector<std::string> chunks;  // appended one after the other, then one pass
  std::vector<std::string> delivered;
  std::string pendingAfter;
};

class FramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, DeliversAndKeeps) {
  const FramingCase& c = GetParam();
  LineFramer framer;
  for (const std::string& chunk : c.chunks) framer.Append(chunk);
  std::vector<std::string> delivered;
  framer.Frame([&](const std::string& text) { delivered.push_back(text); });
  EXPECT_EQ(delivered, c.delivered);
  EXPECT_EQ(framer.pending(), c.pendingAfter);
}

// The longest text that stays pending when it cannot be cut: 512 bytes are kept, and one more byte
// makes the whole text go out.
const std::string k512(512, 'x');

INSTANTIATE_TEST_SUITE_P(
    LineFramer, FramingTest,
    testing::Values(
        FramingCase{"CompleteSentenceAloneWaits", {kRmc}, {}, kRmc},
        FramingCase{"NextSentenceReleasesThePrevious", {kRmc, kGga}, {kRmc}, kGga},
        FramingCase{"ThreeSentencesInOneChunkDeliverTwo", {kRmc + kGga + kGsa}, {kRmc, kGga}, kGsa},
        FramingCase{"LineFeedFollowedByOneCharacterIsNotCut", {"ab\nc"}, {}, "ab\nc"},
        FramingCase{"LineFeedFollowedByTwoCharactersIsCut", {"ab\ncd"}, {"ab\n"}, "cd"},
        FramingCase{"LineFeedAtTheStartBlocksCutting", {"\nab\ncdef"}, {}, "\nab\ncdef"},
        FramingCase{"CuttingStopsAtALeadingLineFeedLeftByACut", {"ab\n\ncd\nef"}, {"ab\n"}, "\ncd\nef"},
        FramingCase{"TextOf512StaysPending", {k512}, {}, k512},
        FramingCase{"TextOf513IsDeliveredWhole", {k512 + "y"}, {k512 + "y"}, ""},
        FramingCase{"BlockedTextOverTheLimitIsDeliveredWithItsLineFeeds",
                    {"\n" + k512 + "\nzz"}, {"\n" + k512 + "\nzz"}, ""},
        FramingCase{"OverflowComesAfterTheCuts",
                    {"ab\n" + k512 + "y"}, {"ab\n", k512 + "y"}, ""},
        FramingCase{"ZeroByteEndsWhatIsTakenOfAChunk",
                    {std::string("ab\0cd", 5), "ef\ngh"}, {"abef\n"}, "gh"},
        FramingCase{"EmptyPendingTextDeliversNothing", {}, {}, ""}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

// The callback overwrites the string it is handed. The second cut must still begin at kGga, so the
// framer may not take the length of a cut from that string after the call.
TEST(LineFramer, TextChangedByTheCallbackDoesNotChangeTheFraming) {
  LineFramer framer;
  framer.Append(kRmc + kGga + kGsa);
  std::vector<std::string> delivered;
  framer.Frame([&](const std::string& text) {
    delivered.push_back(text);
    const_cast<std::string&>(text) = "garbage\n";
  });
  EXPECT_EQ(delivered, (std::vector<std::string>{kRmc, kGga}));
  EXPECT_EQ(framer.pending(), kGsa);
}

TEST(LineFramer, PendingTextSurvivesFurtherPasses) {
  LineFramer framer;
  framer.Append(kRmc);
  std::vector<std::string> delivered;
  auto collect = [&](const std::string& text) { delivered.push_back(text); };
  framer.Frame(collect);
  // The first pass kept kRmc because nothing followed its line feed; these three characters are
  // enough to release it in the second.
  framer.Append("$GP");
  framer.Frame(collect);
  EXPECT_EQ(delivered, std::vector<std::string>{kRmc});
  EXPECT_EQ(framer.pending(), "$GP");
}

// For each delivered text, the stamp of every byte as the framer tells it
// during the delivery.
std::vector<std::vector<int64_t>> StampsOfDeliveries(LineFramer& framer) {
  std::vector<std::vector<int64_t>> stamps;
  framer.Frame([&](const std::string& text) {
    std::vector<int64_t> line;
    // A byte without a stamp shows up as -1 in the comparison instead of ending the test.
    for (size_t i = 0; i < text.size(); ++i) line.push_back(framer.ArrivalOf(i).value_or(-1));
    EXPECT_FALSE(framer.ArrivalOf(text.size()));
    stamps.push_back(line);
  });
  return stamps;
}

TEST(LineFramer, EachByteKeepsTheStampOfItsChunkAcrossPasses) {
  LineFramer framer;
  framer.Append("ab", 1);
  framer.Append(std::string("c\nd\0zz", 6), 2);  // "zz" after the zero is not taken
  framer.Append("", 3);
  framer.Append("e\nfg", 4);
  // The collected text is "abc\nde\nfg": a and b carry 1, the next three bytes 2 and the rest 4,
  // so the second line mixes stamps 2 and 4.
  EXPECT_EQ(StampsOfDeliveries(framer),
            (std::vector<std::vector<int64_t>>{{1, 1, 2, 2}, {2, 4, 4}}));
  EXPECT_FALSE(framer.ArrivalOf(0));  // outside a delivery
  EXPECT_EQ(framer.pending(), "fg");

  // The rest of the chunk of stamp 4 keeps it after the cut.
  framer.Append("\nhi", 5);
  EXPECT_EQ(StampsOfDeliveries(framer), (std::vector<std::vector<int64_t>>{{4, 4, 5}}));
}

TEST(LineFramer, OverflowDeliveryTellsTheStampOfEveryByte) {
  LineFramer framer;
  framer.Append("\n" + std::string(300, 'x'), 7);
  framer.Append(std::string(300, 'y'), 8);
  std::vector<std::vector<int64_t>> stamps = StampsOfDeliveries(framer);
  ASSERT_EQ(stamps.size(), 1u);
  ASSERT_EQ(stamps[0].size(), 601u);
  // Byte 0 is the line feed and bytes 1 to 300 are the x, all of stamp 7; the y of stamp 8 begin
  // at 301.
  EXPECT_EQ(stamps[0][300], 7);
  EXPECT_EQ(stamps[0][301], 8);
  // Emptied with its stamps: what comes next has only its own.
  framer.Append("ab\ncd", 9);
  EXPECT_EQ(StampsOfDeliveries(framer), (std::vector<std::vector<int64_t>>{{9, 9, 9}}));
}

}  // namespace
}  // namespace zeltrano
