/*
 * Checks ScanInteger against a table of texts, each paired with the number it must give, or with
 * nullopt where no number may come out.
 */
#include "service/scan_integer.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltrano {
namespace {

TEST(ScanInteger, ReadsLikeTheCLibrarysPercentIConversion) {
  struct Case {
    std::string text;
    std::optional<int32_t> number;
  };
  // Out-of-range input gives nothing instead of a wrapped or clamped number. Hex follows the same
  // signed range: 0x7FFFFFFF passes, but 0xFFFFFFFF does not become -1. A bare "0x" is no number
  // either, not even the 0 before the x.
  const Case cases[] = {
      {"3", 3},
      {"9600", 9600},
      {"0x10", 16},
      {"0X1f", 31},
      {"010", 8},
      {"08", 0},  // octal stops at 8
      {"0", 0},
      {" 7", 7},
      {"\t\r\n\v\f 12", 12},
      {"7abc", 7},
      {"1 2", 1},
      {"+5", 5},
      {"-1", -1},
      {"-0x1A", -26},
      {"-010", -8},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"0x7FFFFFFF", 2147483647},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"- 5", std::nullopt},
      {"0x", std::nullopt},
      {"0xg", std::nullopt},
      {"\xA0" "5", std::nullopt},  // a no-break space is not white space
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0xFFFFFFFF", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ScanInteger(c.text), c.number) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zeltrano
