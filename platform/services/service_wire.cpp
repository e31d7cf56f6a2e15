/*
 * Joins fields into packets with 0 bytes, splits them again, and builds the STATUS codec on that
 * pair. DecodeStatusReply runs a packet through DecodeWireMessage and then puts each number
 * through ParseWireNumber, so one bad field rejects the whole reply.
 */
#include "platform/services/service_wire.h"

namespace zeltrano {

// Fields are not escaped, so a 0 byte inside one would split it on decoding. A single empty field
// gives the same empty packet as no fields.
std::string EncodeWireMessage(const std::vector<std::string>& fields) {
  std::string packet;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) packet += '\0';
    packet += fields[i];
  }
  return packet;
}

std::vector<std::string> DecodeWireMessage(std::string_view packet) {
  std::vector<std::string> fields;
  // Without this, the loop would return one empty field for an empty packet.
  if (packet.empty()) return fields;
  size_t start = 0;
  while (true) {
    size_t end = packet.find('\0', start);
    if (end == std::string_view::npos) {
      fields.emplace_back(packet.substr(start));
      return fields;
    }
    fields.emplace_back(packet.substr(start, end - start));
    start = end + 1;
  }
}

std::optional<uint32_t> ParseWireNumber(std::string_view text) {
  // Ten digits, the length of 4294967295, keep the sum far below the 64-bit limit.
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::string EncodeStatusReply(uint32_t error, const ServiceStatus& status) {
  return EncodeWireMessage({"STATUS", std::to_string(error), std::to_string(status.serviceType),
                            std::to_string(status.currentState),
                            std::to_string(status.controlsAccepted),
                            std::to_string(status.win32ExitCode),
                            std::to_string(status.serviceSpecificExitCode),
                            std::to_string(status.checkPoint), std::to_string(status.waitHint)});
}

bool DecodeStatusReply(std::string_view packet, uint32_t* error, ServiceStatus* status) {
  std::vector<std::string> fields = DecodeWireMessage(packet);
  // Nine fields: the message name, the error and seven status values.
  if (fields.size() != 9 || fields[0] != "STATUS") return false;
  uint32_t values[8];
  for (size_t i = 0; i < 8; ++i) {
    std::optional<uint32_t> value = ParseWireNumber(fields[i + 1]);
    if (!value) return false;
    values[i] = *value;
  }
  *error = values[0];
  *status = ServiceStatus{values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
  return true;
}

}  // namespace zeltrano
