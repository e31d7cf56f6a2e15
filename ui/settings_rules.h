#pragma once

// The rules of the settings form, shared by the settings dialog and its
// terminal form: the baud list and its mapping to rates, the reading and
// range of the port number, the texts of the refusals, and the exchange
// between the four settings and the state of the form's controls.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "service/service_settings.h"

namespace zeltrano {

// The baud list: seven items, unsorted; an item's index is its position.
inline constexpr int kBaudListSize = 7;
extern const int32_t kBaudRates[kBaudListSize];
// The items' texts, right-aligned with leading spaces.
extern const char* const kBaudListItems[kBaudListSize];

// The list index that shows `rate`: the index of that rate, or 0 for any
// rate that the list does not hold.
int BaudListIndexForRate(int32_t rate);

// The rate at a list index; none for "no selection" (-1) or any index
// outside the list.
std::optional<int32_t> BaudRateForListIndex(int index);

// The port numbers that the form accepts, both included.
inline constexpr int32_t kMinComPort = 1;
inline constexpr int32_t kMaxComPort = 100;

// Reads `text` as scanf's "%d" does: leading white space, an optional sign,
// then at least one decimal digit; the rest of the text is ignored. None
// when the text does not begin with a number. A number beyond the range of
// a 32-bit integer saturates at its limit, so it can never wrap into a
// valid port number.
std::optional<int32_t> ScanDecimalInteger(std::string_view text);

// "Geben Sie eine ganze Zahl ein." (the refusal of text without a number).
extern const char kEnterAnIntegerText[];

// "Geben Sie eine ganze Zahl zwischen %1 und %2 ein." with the bounds
// filled in, in decimal.
std::string IntegerRangeText(int32_t minimum, int32_t maximum);

// Replaces each insertion %1 to %9 of `pattern` by the matching entry of
// `inserts` (%1 the first); an insertion without an entry, and every other
// character, stays as it is.
std::string FillInsertions(std::string_view pattern,
                           std::initializer_list<std::string_view> inserts);

// The outcome of reading the port text: the port number, or the refusal's
// text (CP1252) when the text is not a number or the number is out of the
// range 1 to 100.
struct PortReading {
  std::optional<int32_t> port;
  std::string refusal;
};
PortReading ReadComPort(std::string_view text);

// What the form's controls hold: the port edit's text, the list's selected
// index (-1 for none) and the two check boxes.
struct SettingsControls {
  std::string portText;
  int baudListIndex = -1;
  bool timeSyncChecked = false;
  bool dataLogChecked = false;

  friend bool operator==(const SettingsControls&, const SettingsControls&) = default;
};

// The exchange towards the controls: the port in decimal, the list index
// of the rate (0 for a rate the list lacks), a box checked for a flag
// other than 0.
SettingsControls ControlsFromSettings(const ServiceSettings& settings);

// The exchange from the controls, in the order port, range check, the two
// flags, baud rate. On success `settings` takes the port, the flags as 0 or
// 1 and the selected rate (its old rate when nothing is selected), and the
// result is empty. On a refusal `settings` is left as it was and the result
// is the text to show; the port edit is then the control to correct.
std::optional<std::string> SettingsFromControls(const SettingsControls& controls,
                                                ServiceSettings& settings);

}  // namespace zeltrano
