/*
 * Checks how window handles, endpoint names and class markers are built and parsed back, with the
 * inputs that must be refused.
 */
#include "platform/windows/window_names.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

TEST(WindowNames, HandlesAndEndpoints) {
  EXPECT_EQ(MakeWindowHandle(1, 0), 1024u);
  // The process number is multiplied by 1024 and the serial added: 4194303 * 1024 + 1023 is
  // 0xFFFFFFFF, the top of 32 bits.
  EXPECT_EQ(MakeWindowHandle(4194303, 1023), 0xFFFFFFFFu);
  EXPECT_EQ(ProcessOfWindowHandle(MakeWindowHandle(31337, 5)), 31337u);
  // Serials wrap round at kWindowSerialCount.
  EXPECT_EQ(MakeWindowHandle(2, kWindowSerialCount + 3), MakeWindowHandle(2, 3));

  EXPECT_EQ(ParseWindowEndpointName(WindowEndpointName(123456)), 123456u);
  for (const char* name : {"", "0", "012", "12a", "-1", "+5", "99999999999999999999999", "."}) {
    EXPECT_FALSE(ParseWindowEndpointName(name)) << name;
  }
}

TEST(WindowNames, ClassMarkers) {
  std::optional<std::string> prefix = ClassMarkerPrefix("GPS:RaRoridOved?");
  ASSERT_TRUE(prefix);
  // Two lowercase hex digits for each byte, then a dot: G is 47, P is 50.
  EXPECT_EQ(*prefix, "4750533a5261526f7269644f7665643f.");
  EXPECT_EQ(ClassMarkerPrefix("a/\xFF"), "612fff.");
  EXPECT_FALSE(ClassMarkerPrefix(""));
  EXPECT_TRUE(ClassMarkerPrefix(std::string(kMaxWindowClassBytes, 'x')));
  EXPECT_FALSE(ClassMarkerPrefix(std::string(kMaxWindowClassBytes + 1, 'x')));

  std::string marker = ClassMarkerName(*prefix, 5000);
  EXPECT_EQ(ParseClassMarkerName(marker, *prefix), 5000u);
  EXPECT_FALSE(ParseClassMarkerName(marker, "61."));
  EXPECT_FALSE(ParseClassMarkerName(*prefix, *prefix));
  EXPECT_FALSE(ParseClassMarkerName(*prefix + "x", *prefix));
}

}  // namespace
}  // namespace zeltrano
