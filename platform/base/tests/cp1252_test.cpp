/*
 * Checks the conversion between CP1252 and UTF-8 in both directions, with malformed UTF-8 as well.
 */
#include "platform/base/cp1252.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

TEST(Cp1252, SystemTextsSurviveTheRoundTrip) {
  std::string text = "H\xF6heNN Position g\xFCltig 12\xB0 \x80";
  EXPECT_EQ(Utf8FromCp1252(text), "H\xC3\xB6heNN Position g\xC3\xBCltig 12\xC2\xB0 \xE2\x82\xAC");
  EXPECT_EQ(Cp1252FromUtf8(Utf8FromCp1252(text)), text);
  // This includes bytes to which CP1252 assigns no character, such as 0x81; they too must come
  // back unchanged.
  for (int byte = 1; byte < 256; ++byte) {
    std::string one(1, static_cast<char>(byte));
    ASSERT_EQ(Cp1252FromUtf8(Utf8FromCp1252(one)), one) << byte;
  }
}

TEST(Cp1252, WhatCp1252LacksBecomesAQuestionMark) {
  EXPECT_EQ(Cp1252FromUtf8("\xE2\x9C\x93 ok"), "? ok");       // check mark
  EXPECT_EQ(Cp1252FromUtf8("\xF0\x9F\x98\x80"), "?");          // outside the BMP
  EXPECT_EQ(Cp1252FromUtf8("a\xC3"), "a?");                    // cut short
  // Only the broken lead byte is replaced; the '(' after it stays.
  EXPECT_EQ(Cp1252FromUtf8("\xC3(x"), "?(x");                  // bad continuation
}

}  // namespace
}  // namespace zeltrano
