/*
 * Cuts fields out of NMEA sentence text, turns them into numbers and tests checksums. The decoder
 * takes a field with GetNmeaField and hands it to the reader for its format. Fields are views into
 * the caller's text, so that text must outlive them. The readers give 0 for what they can't read,
 * so a caller that must tell an empty field from a real zero has to look at the field itself.
 */
#include "gps/nmea_reading.h"

#include <charconv>

namespace zeltrano {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal number in field[pos, pos + count); 0 when the field is too
// short there or holds anything but digits.
int ReadDigits(std::string_view field, size_t pos, size_t count) {
  if (pos + count > field.size()) return 0;
  int value = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (!IsDigit(field[i])) return 0;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string_view GetNmeaField(std::string_view sentence, unsigned index) {
  size_t start = 0;
  for (unsigned i = 0; i < index; ++i) {
    size_t comma = sentence.find(',', start);
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
  size_t end = sentence.find(',', start);
  if (end == std::string_view::npos) return {};
  return sentence.substr(start, end - start);
}

NmeaClock ReadNmeaTime(std::string_view field) {
  return {ReadDigits(field, 0, 2), ReadDigits(field, 2, 2), ReadDigits(field, 4, 2)};
}

NmeaDate ReadNmeaDate(std::string_view field) {
  return {ReadDigits(field, 0, 2), ReadDigits(field, 2, 2), ReadDigits(field, 4, 2)};
}

// With two degree digits, "4807.038" splits into 48, 07 and .038 and gives 48 + 7.038 / 60 =
// 48.1173. The result is never negative; the caller applies the hemisphere.
double ReadNmeaAngle(std::string_view field, int degreeDigits) {
  auto width = static_cast<size_t>(degreeDigits);
  int degrees = ReadDigits(field, 0, width);
  int minutes = ReadDigits(field, width, 2);
  double fraction = 0;
  size_t point = width + 2;
  if (point < field.size() && field[point] == '.') {
    double scale = 0.1;
    for (size_t i = point + 1; i < field.size() && i <= point + 4 && IsDigit(field[i]); ++i) {
      fraction += (field[i] - '0') * scale;
      scale /= 10;
    }
  }
  return degrees + (minutes + fraction) / 60.0;
}

double ReadNmeaNumber(std::string_view field) {
  const char* first = field.data();
  const char* last = first + field.size();
  bool negative = false;
  // The sign is taken off here because from_chars accepts no '+'. The test below then sees what
  // follows it, so "--5" and "-inf" read as 0.
  if (first != last && (*first == '-' || *first == '+')) {
    negative = *first == '-';
    ++first;
  }
  // from_chars would also take "inf" and "nan", which NMEA never writes.
  if (first == last || !(IsDigit(*first) || *first == '.')) return 0;
  double value = 0;
  // Parsing stops at the first character that doesn't fit, so "12.5M" gives 12.5; a value out of
  // double's range gives 0.
  if (std::from_chars(first, last, value, std::chars_format::fixed).ec != std::errc()) return 0;
  return negative ? -value : value;
}

bool NmeaChecksumFits(std::string_view sentence) {
  unsigned sum = 0;
  // Starts behind the '$', which isn't part of the sum. For "$AB*03" it is 0x41 ^ 0x42 = 0x03,
  // which fits.
  for (size_t i = 1; i < sentence.size(); ++i) {
    char c = sentence[i];
    if (c == '\r' || c == '\n') return true;
    if (c == '*') {
      if (i + 2 >= sentence.size()) return false;
      int high = HexDigit(sentence[i + 1]);
      int low = HexDigit(sentence[i + 2]);
      return high >= 0 && low >= 0 && static_cast<unsigned>(high * 16 + low) == sum;
    }
    sum ^= static_cast<unsigned char>(c);
  }
  return true;
}

double ReadNmeaSecondFraction(std::string_view field) {
  if (field.size() < 7 || field[6] != '.') return 0;
  double fraction = 0, scale = 0.1;
  for (size_t i = 7; i < field.size(); ++i) {
    // One bad character discards the whole fraction, not just the digits from there on.
    if (!IsDigit(field[i])) return 0;
    fraction += (field[i] - '0') * scale;
    scale /= 10;
  }
  return fraction;
}

}  // namespace zeltrano
