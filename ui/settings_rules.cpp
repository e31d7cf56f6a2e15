#include "ui/settings_rules.h"

#include <limits>

#include "platform/base/format.h"

namespace zeltrano {

const int32_t kBaudRates[kBaudListSize] = {2400, 4800, 9600, 19200, 38400, 57600, 115200};

const char* const kBaudListItems[kBaudListSize] = {
    "    2400", "    4800", "    9600", "  19200", "  38400", "  57600", "115200"};

const char kEnterAnIntegerText[] = "Geben Sie eine ganze Zahl ein.";

namespace {

const char kIntegerRangePattern[] = "Geben Sie eine ganze Zahl zwischen %1 und %2 ein.";

bool IsScanfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int BaudListIndexForRate(int32_t rate) {
  for (int i = 0; i < kBaudListSize; ++i) {
    if (kBaudRates[i] == rate) return i;
  }
  return 0;
}

std::optional<int32_t> BaudRateForListIndex(int index) {
  if (index < 0 || index >= kBaudListSize) return std::nullopt;
  return kBaudRates[index];
}

std::optional<int32_t> ScanDecimalInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsScanfSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
  // Accumulated as a negative number, whose range includes INT32_MIN.
  constexpr int64_t kLowest = std::numeric_limits<int32_t>::min();
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 - (text[i] - '0');
    if (value < kLowest) value = kLowest;
  }
  if (!negative) {
    value = value == kLowest ? std::numeric_limits<int32_t>::max() : -value;
  }
  return static_cast<int32_t>(value);
}

std::string FillInsertions(std::string_view pattern,
                           std::initializer_list<std::string_view> inserts) {
  std::string out;
  out.reserve(pattern.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      auto number = static_cast<size_t>(pattern[i + 1] - '1');
      if (number < inserts.size()) {
        out += *(inserts.begin() + number);
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string IntegerRangeText(int32_t minimum, int32_t maximum) {
  return FillInsertions(kIntegerRangePattern,
                        {StringPrintf("%d", minimum), StringPrintf("%d", maximum)});
}

PortReading ReadComPort(std::string_view text) {
  std::optional<int32_t> port = ScanDecimalInteger(text);
  if (!port) return {std::nullopt, kEnterAnIntegerText};
  if (*port < kMinComPort || *port > kMaxComPort) {
    return {std::nullopt, IntegerRangeText(kMinComPort, kMaxComPort)};
  }
  return {port, {}};
}

SettingsControls ControlsFromSettings(const ServiceSettings& settings) {
  SettingsControls controls;
  controls.portText = StringPrintf("%d", settings.comPort);
  controls.baudListIndex = BaudListIndexForRate(settings.comBaud);
  controls.timeSyncChecked = settings.timeSync != 0;
  controls.dataLogChecked = settings.dataLog != 0;
  return controls;
}

std::optional<std::string> SettingsFromControls(const SettingsControls& controls,
                                                ServiceSettings& settings) {
  PortReading reading = ReadComPort(controls.portText);
  if (!reading.port) return reading.refusal;
  ServiceSettings read = settings;
  read.comPort = *reading.port;
  read.timeSync = controls.timeSyncChecked ? 1 : 0;
  read.dataLog = controls.dataLogChecked ? 1 : 0;
  if (std::optional<int32_t> rate = BaudRateForListIndex(controls.baudListIndex)) {
    read.comBaud = *rate;
  }
  settings = read;
  return std::nullopt;
}

}  // namespace zeltrano
