/*
 * Converts a location record to its 88-byte wire form and back. Both directions go through helpers
 * that handle one byte at a time, lowest first, so the layout depends on neither the host's byte
 * order nor the padding of the struct. The offsets stand as literals in both functions, so a field
 * moved in one must move in the other too.
 */
#include "gps/location_record.h"

#include <bit>
#include <cstring>

namespace zeltrano {
namespace {

void PutU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutDouble(uint8_t* out, double value) {
  // Moves the bit pattern rather than a rounded number, so negative zero and infinities survive
  // the round trip.
  auto bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

uint16_t GetU16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | (in[1] << 8)); }

uint32_t GetU32(const uint8_t* in) {
  uint32_t value = 0;
  // Starts at the highest byte, because each step shifts what is already there: 01 02 00 00 gives
  // 0x0201, or 513.
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

double GetDouble(const uint8_t* in) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | in[i];
  return std::bit_cast<double>(bits);
}

}  // namespace

LocationWire PackLocationRecord(const LocationRecord& record, int32_t trailer) {
  LocationWire wire{};
  uint8_t* out = wire.data();
  PutDouble(out + 0, record.longitude);
  PutDouble(out + 8, record.latitude);
  PutDouble(out + 16, record.altitude);
  PutDouble(out + 24, record.geoidSeparation);
  PutDouble(out + 32, record.horizontalError);
  PutDouble(out + 40, record.verticalError);
  PutDouble(out + 48, record.positionAge);
  // Signed values travel as their two's complement bits: -1 goes out as FF FF FF FF and comes back
  // as -1.
  PutU32(out + 56, static_cast<uint32_t>(record.altitudeValid));
  PutU32(out + 60, static_cast<uint32_t>(record.errorValid));
  const SystemTime& t = record.gpsTime;
  const uint16_t words[8] = {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds};
  // The last word starts at 64 + 14 and ends at 80, where fixCount begins.
  for (int i = 0; i < 8; ++i) PutU16(out + 64 + 2 * i, words[i]);
  PutU32(out + 80, static_cast<uint32_t>(record.fixCount));
  PutU32(out + 84, static_cast<uint32_t>(trailer));
  return wire;
}

// No length is passed, so the caller must supply 88 readable bytes.
LocationRecord UnpackLocationRecord(const uint8_t* in, int32_t* trailer) {
  LocationRecord record;
  record.longitude = GetDouble(in + 0);
  record.latitude = GetDouble(in + 8);
  record.altitude = GetDouble(in + 16);
  record.geoidSeparation = GetDouble(in + 24);
  record.horizontalError = GetDouble(in + 32);
  record.verticalError = GetDouble(in + 40);
  record.positionAge = GetDouble(in + 48);
  record.altitudeValid = static_cast<int32_t>(GetU32(in + 56));
  record.errorValid = static_cast<int32_t>(GetU32(in + 60));
  SystemTime& t = record.gpsTime;
  uint16_t* words[8] = {&t.year, &t.month, &t.dayOfWeek, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds};
  for (int i = 0; i < 8; ++i) *words[i] = GetU16(in + 64 + 2 * i);
  record.fixCount = static_cast<int32_t>(GetU32(in + 80));
  if (trailer != nullptr) *trailer = static_cast<int32_t>(GetU32(in + 84));
  return record;
}

}  // namespace zeltrano
