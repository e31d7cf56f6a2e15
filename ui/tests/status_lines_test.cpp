/*
 * Checks the status lines that ComposeStatusLines makes from a StatusLineValues and a function
 * that turns the GPS time into text. The table tests set the values their line depends on and
 * compare that line whole, so blanks and punctuation count. The expected texts are single bytes:
 * \xFC, \xF6 and \xE4 are the umlauts u, o and a, and \xB0 is the degree sign. The fixture sets
 * the numeric locale to "C" before each test and restores it afterwards, which also undoes the
 * switch to German in the last test.
 */
#include "ui/status_lines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

namespace zeltrano {
namespace {

// Numbers in the lines follow the C locale of the process; the tables are
// written for the point.
class StatusLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The returned pointer refers to storage that the next setlocale call may overwrite, so the
    // name is copied before the locale changes.
    saved_ = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "C");
  }
  void TearDown() override { std::setlocale(LC_NUMERIC, saved_.c_str()); }

  // Composes all the lines and picks one. Without a `time` the function is empty, also in rows
  // with status 1 or 2, so composing has to cope with that.
  static std::string Line(const StatusLineValues& values, size_t index, const GpsTimeText& time = nullptr) {
    return ComposeStatusLines(values, time)[index];
  }

 private:
  std::string saved_;
};

TEST_F(StatusLinesTest, FirstLineIsTheStatusTextCutBeforeItsLastCarriageReturn) {
  // The cut falls at the last carriage return and takes the line feed after it along; an earlier
  // return stays in the text. A return at position 0 is not cut, so "\r" remains as it is.
  const struct {
    std::string statusText;
    std::string line;
  } cases[] = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
       "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47"},
      {"first\r\nsecond\r\n", "first\r\nsecond"},
      {"ComError OpenComPort(): no return", "ComError OpenComPort(): no return"},
      {"\rreturn only at the start", "\rreturn only at the start"},
      {"\r", "\r"},
      {"ends in a return\r", "ends in a return"},
      {"", ""},
  };
  for (const auto& c : cases) {
    StatusLineValues values;
    values.statusText = c.statusText;
    EXPECT_EQ(Line(values, 0), c.line) << c.statusText;
  }
}

TEST_F(StatusLinesTest, SecondLineIsPortRateAndStatusWord) {
  // Status 1, 2 and 3 have words of their own, and other values read "Unbekannt" without a full
  // stop. Port and rate are printed unchecked, even when negative.
  const struct {
    int32_t port, baud, status;
    std::string line;
  } cases[] = {
      {3, 4800, 1, "GPS Port 3 [4800] Status: Position g\xFCltig."},
      {0, 4800, 2, "GPS Port 0 [4800] Status: Position ung\xFCltig."},
      {100, 115200, 3, "GPS Port 100 [115200] Status: Keine Verbindung."},
      {1, 9600, 0, "GPS Port 1 [9600] Status: Unbekannt"},
      {1, 9600, 255, "GPS Port 1 [9600] Status: Unbekannt"},
      {-1, -4800, 4, "GPS Port -1 [-4800] Status: Unbekannt"},
  };
  for (const auto& c : cases) {
    StatusLineValues values;
    values.comPort = c.port;
    values.comBaud = c.baud;
    values.status = c.status;
    EXPECT_EQ(Line(values, 1), c.line);
  }
}

TEST_F(StatusLinesTest, ThirdLineIsGpsTimeAndHeight) {
  const std::optional<std::string> none;
  // The time appears only with status 1 or 2 and a conversion that yields text, and that text is
  // taken over as it is. The height depends on altitudeValid alone, so status 3 still shows it. It
  // is rounded to one decimal: -12.06 becomes -12.1.
  const struct {
    int32_t status;
    std::optional<std::string> timeText;  // what the conversion gives
    int32_t altitudeValid;
    double altitude;
    std::string line;
  } cases[] = {
      {1, "25.03.2024 14:05:09", 1, 545.44, "GPS Zeit: 25.03.2024 14:05:09;   H\xF6heNN=545.4 m"},
      {2, "25.03.2024", 1, -12.06, "GPS Zeit: 25.03.2024;   H\xF6heNN=-12.1 m"},
      {1, "Invalid DateTime", 1, 0, "GPS Zeit: Invalid DateTime;   H\xF6heNN=0.0 m"},
      {1, none, 1, 545.4, "GPS Zeit: nicht verf\xFCgbar;   H\xF6heNN=545.4 m"},
      {3, "25.03.2024 14:05:09", 1, 545.4, "GPS Zeit: nicht verf\xFCgbar;   H\xF6heNN=545.4 m"},
      {0, "25.03.2024 14:05:09", 0, 545.4, "GPS Zeit: nicht verf\xFCgbar;   H\xF6heNN nicht verf\xFCgbar."},
      {1, "25.03.2024 14:05:09", 0, 545.4, "GPS Zeit: 25.03.2024 14:05:09;   H\xF6heNN nicht verf\xFCgbar."},
  };
  for (const auto& c : cases) {
    StatusLineValues values;
    values.status = c.status;
    values.location.gpsTime = SystemTime{2024, 3, 1, 25, 13, 5, 9, 0};
    values.location.altitudeValid = c.altitudeValid;
    values.location.altitude = c.altitude;
    SystemTime converted{};
    GpsTimeText time = [&](const SystemTime& utc) {
      converted = utc;
      return c.timeText;
    };
    EXPECT_EQ(Line(values, 2, time), c.line);
    // With another status the conversion need not be called, and `converted` may still be zero.
    if (c.status == 1 || c.status == 2) {
      EXPECT_EQ(converted, values.location.gpsTime);
    }
  }
}

TEST_F(StatusLinesTest, FourthLineIsPositionAndItsAgeInWholeSeconds) {
  // Nine decimals, rounded: 11.5166666666 ends in 667.
  const std::string position = "Position: L\xE4nge=11.516666667\xB0; Breite=-48.117300000\xB0;";
  const struct {
    // A negative or NaN age gives no ending, and -0.5 must not be truncated to 0 first. Fractions
    // are dropped, and minutes run on without hours: 3725 is 62 * 60 + 5. 1e12 is held at
    // 2147483647 seconds, which is 35791394 * 60 + 7.
    double age;
    std::string ending;
  } cases[] = {
      {-1, ""},
      {-0.5, ""},
      {NAN, ""},
      {0, " veraltet seit 0sec."},
      {0.99, " veraltet seit 0sec."},
      {59.9, " veraltet seit 59sec."},
      {60, " veraltet seit 1min 0sec."},
      {61.5, " veraltet seit 1min 1sec."},
      {3725, " veraltet seit 62min 5sec."},
      {1e12, " veraltet seit 35791394min 7sec."},
  };
  for (const auto& c : cases) {
    StatusLineValues values;
    values.location.longitude = 11.5166666666;
    values.location.latitude = -48.1173;
    values.location.positionAge = c.age;
    EXPECT_EQ(Line(values, 3), position + c.ending) << c.age;
  }
}

TEST_F(StatusLinesTest, FifthLineIsTheAccuracy) {
  StatusLineValues values;
  values.location.horizontalError = 2.46;
  values.location.verticalError = 5;
  // errorValid is still 0 here, so the errors already set must not appear.
  EXPECT_EQ(Line(values, 4), "Genauigkeit: nicht verf\xFCgbar.");
  values.location.errorValid = 1;
  EXPECT_EQ(Line(values, 4), "Genauigkeit: xy = 2.5 m; z = 5.0 m;");
}

TEST_F(StatusLinesTest, NumbersTakeTheLocalesDecimalSeparator) {
  // A failed setlocale changes nothing, so the skipped test leaves the "C" locale in place for
  // TearDown.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale";
  StatusLineValues values;
  values.status = 1;
  values.location.altitudeValid = 1;
  values.location.altitude = 545.4;
  values.location.longitude = 8.5;
  // A negative age keeps the "veraltet" ending out of the position line.
  values.location.positionAge = -1;
  values.location.errorValid = 1;
  values.location.horizontalError = 3;
  values.location.verticalError = 4.5;
  auto lines = ComposeStatusLines(values, [](const SystemTime&) { return std::optional<std::string>("x"); });
  EXPECT_EQ(lines[2], "GPS Zeit: x;   H\xF6heNN=545,4 m");
  EXPECT_EQ(lines[3], "Position: L\xE4nge=8,500000000\xB0; Breite=0,000000000\xB0;");
  EXPECT_EQ(lines[4], "Genauigkeit: xy = 3,0 m; z = 4,5 m;");
}

}  // namespace
}  // namespace zeltrano
