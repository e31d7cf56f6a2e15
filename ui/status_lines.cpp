#include "ui/status_lines.h"

#include <cmath>

#include "platform/base/format.h"

namespace zeltrano {
namespace {

std::string ReceiverTextLine(std::string_view statusText) {
  size_t lastReturn = statusText.rfind('\r');
  if (lastReturn != std::string_view::npos && lastReturn != 0) statusText = statusText.substr(0, lastReturn);
  return std::string(statusText);
}

std::string TimeAndHeightLine(int32_t status, const LocationRecord& location, const GpsTimeText& gpsTimeText) {
  std::optional<std::string> time;
  if ((status == kPositionValid || status == kPositionInvalid) && gpsTimeText) time = gpsTimeText(location.gpsTime);
  std::string line = time ? StringPrintf("GPS Zeit: %s;", time->c_str()) : "GPS Zeit: nicht verf\xFCgbar;";
  if (location.altitudeValid != 0) {
    line += StringPrintf("   H\xF6heNN=%.1lf m", location.altitude);
  } else {
    line += "   H\xF6heNN nicht verf\xFCgbar.";
  }
  return line;
}

// The age cut to whole seconds towards zero, as a 32-bit count.
int32_t WholeSeconds(double age) {
  constexpr double kLargest = 2147483647.0;
  return age >= kLargest ? static_cast<int32_t>(kLargest) : static_cast<int32_t>(age);
}

std::string PositionLine(const LocationRecord& location) {
  std::string line = StringPrintf("Position: L\xE4nge=%.9lf\xB0; Breite=%.9lf\xB0;", location.longitude,
                                  location.latitude);
  if (location.positionAge >= 0) {
    int32_t age = WholeSeconds(location.positionAge);
    if (age >= 60) {
      line += StringPrintf(" veraltet seit %imin %isec.", age / 60, age % 60);
    } else {
      line += StringPrintf(" veraltet seit %isec.", age);
    }
  }
  return line;
}

std::string AccuracyLine(const LocationRecord& location) {
  if (location.errorValid == 0) return "Genauigkeit: nicht verf\xFCgbar.";
  return StringPrintf("Genauigkeit: xy = %.1lf m; z = %.1lf m;", location.horizontalError, location.verticalError);
}

}  // namespace

std::string_view StatusWord(int32_t status) {
  switch (status) {
    case kPositionValid:
      return "Position g\xFCltig.";
    case kPositionInvalid:
      return "Position ung\xFCltig.";
    case kNoConnection:
      return "Keine Verbindung.";
    default:
      return "Unbekannt";
  }
}

std::array<std::string, kStatusLineCount> ComposeStatusLines(const StatusLineValues& values,
                                                             const GpsTimeText& gpsTimeText) {
  return {
      ReceiverTextLine(values.statusText),
      StringPrintf("GPS Port %i [%i] Status: ", values.comPort, values.comBaud) +
          std::string(StatusWord(values.status)),
      TimeAndHeightLine(values.status, values.location, gpsTimeText),
      PositionLine(values.location),
      AccuracyLine(values.location),
  };
}

std::array<std::string, kStatusLineCount> ComposeStatusLines(StatusWindowHost& host, const GpsTimeText& gpsTimeText) {
  StatusLineValues values;
  values.status = host.GetLocation(values.location);
  values.statusText = host.ReceiverStatusText();
  ServiceSettings settings = host.Settings();
  values.comPort = settings.comPort;
  values.comBaud = settings.comBaud;
  return ComposeStatusLines(values, gpsTimeText);
}

}  // namespace zeltrano
