#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/services/service_manager.h"

namespace zeltrano {

// The messages between the manager's side (a client of a service's control
// endpoint, or the launcher) and a service process. Each message is one
// packet of a sequenced-packet socket: its fields joined by 0 bytes, the
// first field naming the message.
//
// On the control endpoint <runtime>/services/<Name>:
//   client  -> service   QUERY
//   client  -> service   CONTROL <code>
//   service -> client    STATUS <error> <the seven fields of ServiceStatus>
// On the handshake socket that the launcher hands to the service process:
//   launcher -> service  START <name> <argument>...
//   service -> launcher  READY | FAIL <error>
//   launcher -> service  GO, carrying the endpoint's listening socket
//   service -> launcher  REPORTED <state>, at the first status report
//   and, from the launcher's own children before the service runs:
//                        PID <pid of the service process> | EXEC <errno>

inline constexpr size_t kMaxWireMessage = 64 * 1024;

std::string EncodeWireMessage(const std::vector<std::string>& fields);
std::vector<std::string> DecodeWireMessage(std::string_view packet);

// A decimal number that fits 32 bits, without sign, blanks or other
// characters.
std::optional<uint32_t> ParseWireNumber(std::string_view text);

// STATUS <error> <status>.
std::string EncodeStatusReply(uint32_t error, const ServiceStatus& status);
// False for anything but a well-formed STATUS message.
bool DecodeStatusReply(std::string_view packet, uint32_t* error, ServiceStatus* status);

}  // namespace zeltrano
