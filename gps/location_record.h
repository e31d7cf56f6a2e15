#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/time/system_time.h"

namespace zeltrano {

// The result of GetLocation.
enum ReceiverStatus : uint8_t {
  kPositionValid = 1,    // link alive and the last RMC or GGA had a fix
  kPositionInvalid = 2,  // link alive, no fix
  kNoConnection = 3,     // no RMC or GGA within the watchdog period
};

// The eleven values of GetLocation. A default record is all zero, which is
// what goes out for a value that GetLocation leaves unwritten.
struct LocationRecord {
  double longitude = 0;
  double latitude = 0;
  double altitude = 0;
  double geoidSeparation = 0;
  int32_t altitudeValid = 0;
  double horizontalError = 0;
  double verticalError = 0;
  int32_t errorValid = 0;
  SystemTime gpsTime;
  double positionAge = 0;
  int32_t fixCount = 0;
};

// The wire form that both client interfaces send: 88 bytes, little-endian,
// doubles as IEEE 754 binary64, no header or terminator.
constexpr size_t kLocationRecordSize = 88;
constexpr size_t kTrailerOffset = 84;
using LocationWire = std::array<uint8_t, kLocationRecordSize>;

// Offset 0 longitude, 8 latitude, 16 altitude, 24 geoidSeparation,
// 32 horizontalError, 40 verticalError, 48 positionAge, 56 altitudeValid,
// 60 errorValid, 64 gpsTime (eight 16-bit words), 80 fixCount,
// 84 `trailer` (the ReceiverStatus for the pipe, 0 for the window message).
LocationWire PackLocationRecord(const LocationRecord& record, int32_t trailer);

// The inverse, for clients; `trailer` receives the last four bytes.
LocationRecord UnpackLocationRecord(const uint8_t* bytes, int32_t* trailer = nullptr);

}  // namespace zeltrano
