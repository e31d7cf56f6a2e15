/*
 * Checks how the talker list is parsed and how checksum verification, once switched on, keeps a
 * bad sentence from changing the receiver's values, its link state or its watchdog.
 */
#include "gps/receiver_options.h"

#include <gtest/gtest.h>

#include "gps/tests/receiver_fixture.h"

namespace zeltrano {
namespace {

struct TalkersCase {
  const char* text;
  std::vector<std::string> talkers;
};

class NmeaTalkers : public testing::TestWithParam<TalkersCase> {};

TEST_P(NmeaTalkers, TwoCharacterWordsInOrderWithoutRepeats) {
  EXPECT_EQ(ParseNmeaTalkers(GetParam().text), GetParam().talkers) << GetParam().text;
}

// A text without a single usable word falls back to GP, so the list is not empty in these cases.
INSTANTIATE_TEST_SUITE_P(Table, NmeaTalkers, testing::Values(
    TalkersCase{"GP GN GL GA GB", {"GP", "GN", "GL", "GA", "GB"}},
    TalkersCase{"GN,GP;GN", {"GN", "GP"}},
    TalkersCase{"  GN\t", {"GN"}},
    TalkersCase{"gn GPS G GN", {"GN"}},  // lower case, too long, too short
    TalkersCase{"", {"GP"}},
    TalkersCase{"none", {"GP"}}));

using ReceiverOptionsTest = ReceiverTest;

TEST_F(ReceiverOptionsTest, PgrmeWithAWrongChecksumIsIgnoredOnlyWhenChecked) {
  Feed("$PGRME,15.0,M,45.0,M,25.0,M*23");
  EXPECT_EQ(gps.errorValid, 1);
  ReceiverOptions options;
  options.verifyChecksum = true;
  gps.SetReceiverOptions(options);
  // The fitting checksum here would be 17, so the earlier 15.0 must survive.
  Feed("$PGRME,7.0,M,9.0,M,25.0,M*23");
  EXPECT_DOUBLE_EQ(gps.horizontalError, 15.0);
  Feed("$PGRME,7.0,M,9.0,M,11.0,M*10");
  EXPECT_DOUBLE_EQ(gps.horizontalError, 7.0);
}

TEST_F(ReceiverOptionsTest, AnIgnoredSentenceLeavesTheWatchdogAlone) {
  ReceiverOptions options;
  options.verifyChecksum = true;
  gps.SetReceiverOptions(options);
  // Differs from the accepted sentence below only in its checksum, 48 for 47, so nothing else can
  // explain the idle watchdog.
  Feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*48");
  EXPECT_FALSE(timers.Running(0));
  EXPECT_EQ(gps.linkAlive, 0);
  Feed("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_TRUE(timers.Running(0));
  EXPECT_EQ(gps.linkAlive, 1);
}

}  // namespace
}  // namespace zeltrano
