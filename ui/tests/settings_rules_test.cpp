/*
 * Pins the rules behind the settings form: the table of baud rates, the reading of integers, the
 * German refusal texts and the exchange between a ServiceSettings and the controls that show it.
 * Rows of input run through a loop, with the input streamed into the expectation so that a failing
 * row names itself. The later tests build on the earlier ones: ReadComPort is expected to pair the
 * scan's results with the refusal texts, and SettingsFromControls to hand the same refusals on.
 */
#include "ui/settings_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ui/tests/settings_printer.h"

namespace zeltrano {
namespace {

constexpr char kRangeText[] = "Geben Sie eine ganze Zahl zwischen 1 und 100 ein.";
constexpr char kIntegerText[] = "Geben Sie eine ganze Zahl ein.";

TEST(SettingsRules, BaudListHoldsTheSevenItemsWithTheirLeadingSpaces) {
  // Two spaces stand in for each digit a rate is short of six: four before 2400, two before 19200,
  // none before 115200.
  const char* items[] = {"    2400", "    4800", "    9600", "  19200",
                         "  38400",  "  57600",  "115200"};
  const int32_t rates[] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};
  // Both arrays above need an entry for each index below kBaudListSize.
  for (int i = 0; i < kBaudListSize; ++i) {
    EXPECT_STREQ(kBaudListItems[i], items[i]) << i;
    EXPECT_EQ(kBaudRates[i], rates[i]) << i;
    EXPECT_EQ(BaudListIndexForRate(rates[i]), i);
    EXPECT_EQ(BaudRateForListIndex(i), rates[i]);
  }
}

TEST(SettingsRules, RateOutsideTheListShowsTheFirstItem) {
  // Index 0 is also the true answer for 2400, so a caller cannot tell an unknown rate from that
  // one.
  for (int32_t rate : {14400, 0, -4800, 300, 230400}) {
    EXPECT_EQ(BaudListIndexForRate(rate), 0) << rate;
  }
}

TEST(SettingsRules, NoSelectionOrIndexOutsideTheListGivesNoRate) {
  // -1 is a list without a selection, 7 the first index past the seven items.
  for (int index : {-1, 7, 100}) {
    EXPECT_EQ(BaudRateForListIndex(index), std::nullopt) << index;
  }
}

TEST(SettingsRules, ScanDecimalIntegerReadsAsScanfDoes) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const struct {
    const char* text;
    // Empty when no digit follows the optional blanks and sign. Text after the digits does not
    // spoil the reading.
    std::optional<int32_t> value;
  } cases[] = {
      {"3", 3},
      {" \t7", 7},
      {"7 Ports", 7},
      {"12abc", 12},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"0x10", 0},  // decimal only: the reading stops at the x
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"+", std::nullopt},
      {"- 5", std::nullopt},
      {"2147483647", kMax},
      {"-2147483648", kMin},
      // Beyond the range: saturated, never wrapped into a small number.
      {"2147483648", kMax},
      {"4294967297", kMax},
      {"99999999999999999999999", kMax},
      {"-99999999999", kMin},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanDecimalInteger(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(SettingsRules, RangeTextFillsBothInsertions) {
  EXPECT_EQ(IntegerRangeText(1, 100), kRangeText);
  EXPECT_EQ(IntegerRangeText(-3, 7), "Geben Sie eine ganze Zahl zwischen -3 und 7 ein.");
}

TEST(SettingsRules, FillInsertionsLeavesUnmatchedInsertionsAlone) {
  // The number after % counts the arguments from 1, so with two of them %3 and %0 match nothing
  // and stay as text.
  EXPECT_EQ(FillInsertions("%2 vor %1", {"a", "b"}), "b vor a");
  EXPECT_EQ(FillInsertions("%1 %3 %0 %% 100%", {"a", "b"}), "a %3 %0 %% 100%");
  EXPECT_EQ(FillInsertions("%1%1", {"x"}), "xx");
}

TEST(SettingsRules, ReadComPortAcceptsOneToHundred) {
  const struct {
    const char* text;
    std::optional<int32_t> port;
    // Empty beside an accepted port. 4294967297 is 2^32 + 1 and would pass as port 1 if it
    // wrapped; saturated to 2147483647 it is out of range.
    const char* refusal;
  } cases[] = {
      {"1", 1, ""},       {"100", 100, ""},         {"42", 42, ""},
      {" 3", 3, ""},      {"0", std::nullopt, kRangeText},
      {"101", std::nullopt, kRangeText},             {"-1", std::nullopt, kRangeText},
      {"4294967297", std::nullopt, kRangeText},      {"", std::nullopt, kIntegerText},
      {"COM3", std::nullopt, kIntegerText},
  };
  for (const auto& c : cases) {
    PortReading reading = ReadComPort(c.text);
    EXPECT_EQ(reading.port, c.port) << '"' << c.text << '"';
    EXPECT_EQ(reading.refusal, c.refusal) << '"' << c.text << '"';
  }
}

TEST(SettingsRules, ControlsShowTheSettings) {
  SettingsControls shown = ControlsFromSettings({3, 4800, 1, 0});
  EXPECT_EQ(shown, (SettingsControls{"3", 1, true, false}));

  // Unconfigured, a rate the list lacks, and flags other than 0 and 1.
  shown = ControlsFromSettings({0, 14400, 2, -1});
  // 14400 falls back to index 0, and a flag ticks its box whenever it is not zero.
  EXPECT_EQ(shown, (SettingsControls{"0", 0, true, true}));
}

TEST(SettingsRules, ExchangeFromControlsTakesAllFourValues) {
  ServiceSettings settings{3, 4800, 1, 0};
  EXPECT_EQ(SettingsFromControls({"17", 6, false, true}, settings), std::nullopt);
  EXPECT_EQ(settings, (ServiceSettings{17, 115200, 0, 1}));
}

TEST(SettingsRules, ExchangeWithoutSelectionKeepsTheRate) {
  ServiceSettings settings{3, 14400, 0, 0};
  // With -1 the stored rate stays, even one that the list cannot show.
  EXPECT_EQ(SettingsFromControls({"5", -1, true, false}, settings), std::nullopt);
  EXPECT_EQ(settings, (ServiceSettings{5, 14400, 1, 0}));
}

TEST(SettingsRules, RefusedExchangeChangesNothing) {
  const struct {
    const char* portText;
    const char* refusal;
  } cases[] = {{"0", kRangeText}, {"101", kRangeText}, {"", kIntegerText}};
  for (const auto& c : cases) {
    // The other three controls differ from these values, so a partial write before the refusal
    // would show.
    ServiceSettings settings{3, 4800, 1, 0};
    EXPECT_EQ(SettingsFromControls({c.portText, 6, false, true}, settings), c.refusal)
        << '"' << c.portText << '"';
    EXPECT_EQ(settings, (ServiceSettings{3, 4800, 1, 0}));
  }
}

}  // namespace
}  // namespace zeltrano
