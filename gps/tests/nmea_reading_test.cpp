/*
 * Pins how raw NMEA text becomes fields, angles, numbers, times, dates and checksum verdicts.
 * Where many inputs matter, a case struct, a parameterised fixture and a table work together, so a
 * new input is one more row. Malformed or missing text is expected to read as zero or as an empty
 * field, not to raise an error.
 */
#include "gps/nmea_reading.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltrano {
namespace {

struct FieldCase {
  const char* sentence;
  unsigned index;
  const char* field;
};

class NmeaFields : public testing::TestWithParam<FieldCase> {};

TEST_P(NmeaFields, FieldIsTheTextBetweenItsCommas) {
  EXPECT_EQ(GetNmeaField(GetParam().sentence, GetParam().index), GetParam().field);
}

// Index 0 is the text before the first comma. A field counts only if a comma follows it, so
// "$GPRMC" alone has no field 0. The largest 32-bit index must run out of commas, not wrap round
// to a real field.
INSTANTIATE_TEST_SUITE_P(Table, NmeaFields, testing::Values(
    FieldCase{"$GPGGA,123519,4807.038,N*47\r\n", 0, "$GPGGA"},
    FieldCase{"$GPGGA,123519,4807.038,N*47\r\n", 1, "123519"},
    FieldCase{"$GPGGA,123519,4807.038,N*47\r\n", 2, "4807.038"},
    // The last field carries the checksum and is never returned.
    FieldCase{"$GPGGA,123519,4807.038,N*47\r\n", 3, ""},
    FieldCase{"$GPGGA,123519,4807.038,N*47\r\n", 9, ""},
    FieldCase{"$GPRMC", 0, ""},
    FieldCase{"$GPRMC,,,", 2, ""},
    FieldCase{",,,", 0, ""},
    FieldCase{"", 0, ""},
    FieldCase{"$GPRMC,a,b", 4294967295u, ""}));

struct AngleCase {
  const char* field;
  int degreeDigits;
  double degrees;
};

class NmeaAngles : public testing::TestWithParam<AngleCase> {};

TEST_P(NmeaAngles, DegreesPlusMinutesWithAtMostFourFractionDigits) {
  EXPECT_NEAR(ReadNmeaAngle(GetParam().field, GetParam().degreeDigits), GetParam().degrees, 1e-12);
}

// Unreadable parts count as zero one by one: "ab07.5" loses its degrees but keeps 7.5 minutes,
// "48xx.5" keeps half a minute, and "4807.0x9" stops at the x.
INSTANTIATE_TEST_SUITE_P(Table, NmeaAngles, testing::Values(
    AngleCase{"4807.038", 2, 48 + 7.038 / 60},
    AngleCase{"4807.03", 2, 48 + 7.03 / 60},
    AngleCase{"4807.038129", 2, 48 + 7.0381 / 60},
    AngleCase{"4807.03812", 2, 48 + 7.0381 / 60},
    AngleCase{"4807", 2, 48 + 7.0 / 60},
    AngleCase{"01131.000", 3, 11 + 31.0 / 60},
    AngleCase{"17959.9999", 3, 179 + 59.9999 / 60},
    AngleCase{"", 2, 0},
    AngleCase{"4", 2, 0},
    AngleCase{"ab07.5", 2, 7.5 / 60},
    AngleCase{"48xx.5", 2, 48 + 0.5 / 60},
    AngleCase{"4807.0x9", 2, 48 + 7.0 / 60}));

struct NumberCase {
  const char* field;
  double value;
};

class NmeaNumbers : public testing::TestWithParam<NumberCase> {};

TEST_P(NmeaNumbers, DecimalWithPointAndOptionalSign) {
  EXPECT_DOUBLE_EQ(ReadNmeaNumber(GetParam().field), GetParam().value);
}

// Reading stops at the first character that does not fit, so the comma in "12,5" ends the number.
// "inf" and "nan", which strtod would accept, give 0.
INSTANTIATE_TEST_SUITE_P(Table, NmeaNumbers, testing::Values(
    NumberCase{"545.4", 545.4}, NumberCase{"-33.9", -33.9}, NumberCase{"+12.5", 12.5},
    NumberCase{"00019", 19}, NumberCase{".5", 0.5}, NumberCase{"12abc", 12},
    NumberCase{"", 0}, NumberCase{"abc", 0}, NumberCase{"-", 0}, NumberCase{"inf", 0},
    NumberCase{"nan", 0}, NumberCase{"12,5", 12}));

TEST(NmeaTime, SixDigitsAreHourMinuteSecondAndTheFractionIsIgnored) {
  NmeaClock time = ReadNmeaTime("235959.99");
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 59);
  EXPECT_EQ(time.second, 59);
  // An empty field reads as 00:00:00, so the result alone cannot tell a missing time from
  // midnight.
  NmeaClock empty = ReadNmeaTime("");
  EXPECT_EQ(empty.hour + empty.minute + empty.second, 0);
  NmeaDate date = ReadNmeaDate("230394");
  EXPECT_EQ(date.day, 23);
  EXPECT_EQ(date.month, 3);
  EXPECT_EQ(date.yearOfCentury, 94);
}

TEST(NmeaReading, NothingIsReadOutsideTheField) {
  // A field cut from a longer buffer: the digits beyond it must not count.
  std::string buffer = "4807.0381234,1234";
  // The view is "4807.0"; reading on would find 7.0381 minutes, about 0.0006 degrees more and far
  // outside the tolerance.
  EXPECT_NEAR(ReadNmeaAngle(std::string_view(buffer).substr(0, 6), 2), 48 + 7.0 / 60, 1e-12);
  EXPECT_EQ(ReadNmeaNumber(std::string_view(buffer).substr(0, 2)), 48);
  EXPECT_EQ(ReadNmeaTime(std::string_view(buffer).substr(0, 3)).minute, 0);
}

struct ChecksumCase {
  const char* sentence;
  bool fits;
};

class NmeaChecksums : public testing::TestWithParam<ChecksumCase> {};

TEST_P(NmeaChecksums, OnlyAPresentWrongChecksumFails) {
  EXPECT_EQ(NmeaChecksumFits(GetParam().sentence), GetParam().fits) << GetParam().sentence;
}

// The checksum is the XOR of the characters between $ and *. Changing 545.4 to 545.5 flips one
// bit, so the sum becomes 46 and the 47 sent no longer fits.
INSTANTIATE_TEST_SUITE_P(Table, NmeaChecksums, testing::Values(
    ChecksumCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", true},
    ChecksumCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", true},
    ChecksumCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46\r\n", false},
    ChecksumCase{"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.5,M,46.9,M,,*47\r\n", false},
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A*3e\r\n", true},     // lower-case digits
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A*3\r\n", false},     // one digit
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A*3G\r\n", false},    // not hexadecimal
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A*", false},
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A\r\n", true},        // none
    ChecksumCase{"$GNVTG,,T,,M,0.012,N,0.022,K,A\r\n$GPGGA,1*00\r\n", true},  // a later line's
    ChecksumCase{"$PGRME,15.0,M,45.0,M,25.0,M*1C\r\n", true},
    ChecksumCase{"", true}));

TEST(NmeaSecondFraction, ReadsTheDigitsAfterTheSecond) {
  EXPECT_DOUBLE_EQ(ReadNmeaSecondFraction("081500.25"), 0.25);
  EXPECT_DOUBLE_EQ(ReadNmeaSecondFraction("081500.125"), 0.125);
  EXPECT_DOUBLE_EQ(ReadNmeaSecondFraction("081500"), 0);
  // One bad character voids the whole fraction: 0, not 0.2. The next case gives 0 because its
  // point follows four digits instead of six.
  EXPECT_DOUBLE_EQ(ReadNmeaSecondFraction("081500.2x"), 0);
  EXPECT_DOUBLE_EQ(ReadNmeaSecondFraction("0815.25"), 0);
}

}  // namespace
}  // namespace zeltrano
