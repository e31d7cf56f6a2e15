// The status lines reply of the command pipe: its bytes and their reading.

#include "service/status_lines_reply.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltrano {
namespace {

using namespace std::string_literals;

TEST(StatusLinesReply, IsFiveLittleEndianCountsEachWithItsBytes) {
  const StatusLinesText lines = {"ab", "", "\xFC\r\n", std::string(300, 'y'), "z"};
  const std::string reply = EncodeStatusLinesReply(lines);
  EXPECT_EQ(reply.substr(0, 6), "\x02\0\0\0ab"s);
  EXPECT_EQ(reply.substr(6, 4), "\0\0\0\0"s);
  EXPECT_EQ(reply.substr(10, 7), "\x03\0\0\0\xFC\r\n"s);
  EXPECT_EQ(reply.substr(17, 4), "\x2C\x01\0\0"s);  // 300
  EXPECT_EQ(reply.substr(321), "\x01\0\0\0z"s);
  EXPECT_EQ(DecodeStatusLinesReply(reply), lines);
}

TEST(StatusLinesReply, TooLongLinesAreCutFromLineOneSoTheReplyFitsItsLimit) {
  StatusLinesText lines = {std::string(2000, 'a'), "b", "c", "d", "e"};
  std::optional<StatusLinesText> got = DecodeStatusLinesReply(EncodeStatusLinesReply(lines));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0], std::string(kStatusLinesReplyLimit - 20 - 4, 'a'));
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ((*got)[i], lines[i]);

  // Should the later lines fill it all, they keep what fits and line 1 is
  // left empty.
  lines = {"a", std::string(600, 'b'), std::string(600, 'c'), "d", "e"};
  got = DecodeStatusLinesReply(EncodeStatusLinesReply(lines));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)[0], "");
  EXPECT_EQ((*got)[1], std::string(kStatusLinesReplyLimit - 20 - 600 - 2, 'b'));
  EXPECT_EQ((*got)[2], lines[2]);
}

TEST(StatusLinesReply, ReadingRefusesWhatIsNotExactlyOneReply) {
  const std::string reply = EncodeStatusLinesReply({"a", "b", "c", "d", "e"});
  EXPECT_FALSE(DecodeStatusLinesReply(reply.substr(0, reply.size() - 1)).has_value());
  EXPECT_FALSE(DecodeStatusLinesReply(reply + "x").has_value());
  EXPECT_FALSE(DecodeStatusLinesReply("").has_value());
  // A count beyond what a reader takes.
  EXPECT_FALSE(DecodeStatusLinesReply("\xFF\xFF\xFF\x7F"s + std::string(16, '\0')).has_value());
}

}  // namespace
}  // namespace zeltrano
