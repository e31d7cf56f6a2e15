#pragma once

#include <string_view>

namespace zeltrano {

// Field `index` of an NMEA sentence text: field 0 is the text before the
// first comma, field n the text between the n-th and the (n+1)-th comma.
// Empty when the text has fewer than n+1 commas, so the last field (the one
// with the checksum and the line end) is never returned.
std::string_view GetNmeaField(std::string_view sentence, unsigned index);

// Numbers of a field, read independently of the locale. A missing or
// malformed part reads as 0; reading never fails and never looks outside
// the field.

struct NmeaClock {
  int hour = 0, minute = 0, second = 0;
};
struct NmeaDate {
  int day = 0, month = 0, yearOfCentury = 0;
};

// hhmmss with an optional fraction, which is ignored.
NmeaClock ReadNmeaTime(std::string_view field);
// ddmmyy.
NmeaDate ReadNmeaDate(std::string_view field);
// Degrees with `degreeDigits` digits, two digits of whole minutes, a point
// and at most four used digits of the minute's fraction: D + (M + F) / 60.
double ReadNmeaAngle(std::string_view field, int degreeDigits);
// A decimal number with an optional sign and the point as separator.
double ReadNmeaNumber(std::string_view field);

// The checksum of a sentence text that starts with its '$': false only
// when the sentence carries one ('*' and two hexadecimal digits, either
// case, before the line end) that differs from the exclusive or of the
// bytes between '$' and '*'. A sentence without '*' before its line end
// fits; so does an empty text.
bool NmeaChecksumFits(std::string_view sentence);

// Seconds of the time field's fraction (hhmmss.sss gives 0.sss); 0 when
// there is none or it holds anything but digits.
double ReadNmeaSecondFraction(std::string_view field);

}  // namespace zeltrano
