// The bundled receiver captures replayed through the decoder and compared
// with an independent reading of the same bytes (the .chk files).

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gps/nmea_reading.h"
#include "gps/tests/receiver_fixture.h"

namespace zeltrano {
namespace {

std::optional<double> JsonNumber(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return std::nullopt;
  const char* first = json.data() + at + key.size() + 3;
  double value;
  if (std::from_chars(first, json.data() + json.size(), value).ec != std::errc()) return std::nullopt;
  return value;
}

bool IsFixSentence(const std::string& line) {
  return line.rfind("$GPRMC", 0) == 0 || line.rfind("$GPGGA", 0) == 0;
}

// "hh:mm:ss" of a fix sentence's time field.
std::string ClockText(const std::string& sentence) {
  std::string_view time = GetNmeaField(sentence, 1);
  if (time.size() < 6) return {};
  return std::string(time.substr(0, 2)) + ":" + std::string(time.substr(2, 2)) + ":" +
         std::string(time.substr(4, 2));
}

// One sentence of a capture and, for $GPRMC and $GPGGA, the first position
// report of the same second that follows it (the reader reports at the end
// of a cycle, so other sentences may come in between; a report of another
// second stems from other sentences).
struct Checked {
  std::string sentence;
  std::string report;
};

std::vector<Checked> ReadChecks(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Checked> result;
  std::optional<size_t> waiting;  // the fix sentence still without a report
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("$", 0) == 0) {
      if (IsFixSentence(line)) waiting = result.size();
      result.push_back({line, {}});
    } else if (waiting && line.find("\"class\":\"TPV\"") != std::string::npos &&
               (line.find("\"time\"") == std::string::npos ||
                line.find("T" + ClockText(result[*waiting].sentence)) != std::string::npos)) {
      result[*waiting].report = line;
      waiting.reset();
    }
  }
  return result;
}

std::vector<std::filesystem::path> Captures() {
  std::vector<std::filesystem::path> result;
  for (auto& entry : std::filesystem::directory_iterator(ZELTRANO_SOURCE_DIR "/testdata/nmea")) {
    if (entry.path().extension() == ".chk") result.push_back(entry.path());
  }
  std::sort(result.begin(), result.end());
  return result;
}

class CaptureTest : public ReceiverTest, public testing::WithParamInterface<std::filesystem::path> {};

TEST_P(CaptureTest, FixesAgreeWithTheIndependentReading) {
  std::vector<Checked> checks = ReadChecks(GetParam());
  ASSERT_FALSE(checks.empty());
  int compared = 0;
  for (const Checked& check : checks) {
    int32_t fixesBefore = gps.fixCount;
    Feed(check.sentence);
    if (!IsFixSentence(check.sentence) || gps.fixCount == fixesBefore) continue;
    bool gga = check.sentence.rfind("$GPGGA", 0) == 0;
    std::optional<double> lat = JsonNumber(check.report, "lat");
    std::optional<double> lon = JsonNumber(check.report, "lon");
    if (!lat || !lon) continue;
    SCOPED_TRACE(check.sentence);
    EXPECT_NEAR(gps.latitude, *lat, 1e-6);
    EXPECT_NEAR(gps.longitude, *lon, 1e-6);
    // The other reader models the geoid where the receiver sent no
    // separation; only values that the sentence carries are comparable.
    if (gga && !GetNmeaField(check.sentence, 9).empty()) {
      if (auto altitude = JsonNumber(check.report, "altMSL")) {
        EXPECT_NEAR(gps.altitude, *altitude, 1e-6);
      }
    }
    if (gga && !GetNmeaField(check.sentence, 11).empty()) {
      if (auto separation = JsonNumber(check.report, "geoidSep")) {
        EXPECT_NEAR(gps.geoidSeparation, *separation, 1e-6);
      }
    }
    ++compared;
  }
  RecordProperty("compared", compared);
  // Every capture but one holds fixes that the other reader reports.
  if (GetParam().stem().stem() != "eXplorist110") {
    EXPECT_GT(compared, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Captures, CaptureTest, testing::ValuesIn(Captures()),
                         [](const testing::TestParamInfo<std::filesystem::path>& info) {
                           std::string name = info.param.stem().stem().string();
                           for (char& c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zeltrano
