/*
 * Turns one location reply into text in three forms: labelled lines for people, a JSON object, and
 * plain hex. The first two unpack the reply's bytes into a record and share the helpers for the
 * status words and the GPS time; the hex form reads the bytes alone. Nothing is kept between
 * calls, and printing is left to the caller.
 */
#include "tools/client/reply_format.h"

#include <charconv>
#include <cmath>

#include "platform/base/format.h"

namespace zeltrano {
namespace {

const char* StatusText(int32_t status) {
  switch (status) {
    case 1:
      return "position valid";
    case 2:
      return "position invalid";
    case 3:
      return "no connection";
    default:
      return "unknown";
  }
}

// The service leaves the GPS time as zero bytes while it has none.
bool HasGpsTime(const LocationReply& reply) {
  // Tests the raw bytes at offsets 64 to 79, so the range must follow the record's layout; a
  // single nonzero byte counts as a time.
  for (size_t i = 64; i < 80; ++i) {
    if (reply.bytes[i] != 0) return true;
  }
  return false;
}

std::string GpsTimeText(const SystemTime& t) {
  return StringPrintf("%04u-%02u-%02uT%02u:%02u:%02uZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The shortest text that reads back as the same double; JSON has no
// infinities or NaN.
std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // the buffer cannot run out. to_chars writes no terminating zero, hence the end pointer below.
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

std::string FormatReadable(const LocationReply& reply) {
  LocationRecord r = UnpackLocationRecord(reply.bytes.data());
  std::string text = StringPrintf("Status:    %d (%s)\n", reply.status, StatusText(reply.status));
  // The sign becomes the letter and is taken off the number: latitude -33.5 prints as 33.5000000
  // S. Zero counts as N and E.
  text += StringPrintf("Position:  %.7f %c, %.7f %c\n", std::fabs(r.latitude), r.latitude < 0 ? 'S' : 'N',
                       std::fabs(r.longitude), r.longitude < 0 ? 'W' : 'E');
  text += r.altitudeValid != 0
              ? StringPrintf("Height:    %.1f m above mean sea level, geoid separation %.1f m\n", r.altitude,
                             r.geoidSeparation)
              : std::string("Height:    not known\n");
  text += r.errorValid != 0 ? StringPrintf("Accuracy:  horizontal %.1f m, vertical %.1f m\n", r.horizontalError,
                                           r.verticalError)
                            : std::string("Accuracy:  not known\n");
  text += "GPS time:  " + (HasGpsTime(reply) ? GpsTimeText(r.gpsTime) : std::string("not known")) + "\n";
  // After the clock has been set back, the age is negative until the next fix.
  bool noFixYet = r.fixCount == 0 && r.positionAge == -1;
  // An age of -1 means "no fix" only while the count is 0; once a fix is counted, -1 is printed as
  // an ordinary age.
  text += noFixYet ? std::string("Age:       no fix yet\n") : StringPrintf("Age:       %.0f s\n", r.positionAge);
  text += StringPrintf("Fixes:     %d\n", r.fixCount);
  return text;
}

std::string FormatJson(const LocationReply& reply) {
  LocationRecord r = UnpackLocationRecord(reply.bytes.data());
  // The status text goes in unescaped, which works because StatusText returns fixed words without
  // quotes or backslashes.
  std::string text = StringPrintf("{\"status\":%d,\"statusText\":\"%s\"", reply.status, StatusText(reply.status));
  text += ",\"longitude\":" + JsonNumber(r.longitude);
  text += ",\"latitude\":" + JsonNumber(r.latitude);
  // Written even when altitudeValid is 0, as the errors are with errorValid, so a reader of the
  // JSON must look at the flags first.
  text += ",\"altitude\":" + JsonNumber(r.altitude);
  text += ",\"geoidSeparation\":" + JsonNumber(r.geoidSeparation);
  text += std::string(",\"altitudeValid\":") + (r.altitudeValid != 0 ? "true" : "false");
  text += ",\"horizontalError\":" + JsonNumber(r.horizontalError);
  text += ",\"verticalError\":" + JsonNumber(r.verticalError);
  text += std::string(",\"errorValid\":") + (r.errorValid != 0 ? "true" : "false");
  text += ",\"gpsTime\":" + (HasGpsTime(reply) ? "\"" + GpsTimeText(r.gpsTime) + "\"" : std::string("null"));
  text += ",\"positionAge\":" + JsonNumber(r.positionAge);
  text += StringPrintf(",\"fixCount\":%d}\n", r.fixCount);
  return text;
}

std::string FormatRaw(const LocationReply& reply) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : reply.bytes) {
    // High half first: 0x5A becomes "5a".
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text + "\n";
}

}  // namespace zeltrano
