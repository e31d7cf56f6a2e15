#pragma once

// What one question to the service brings back, whatever the form of
// asking: the 88-byte location record and the receiver status.

#include <cstdint>
#include <string>

#include "gps/location_record.h"

namespace zeltrano {

struct LocationReply {
  LocationWire bytes{};
  // 1 position valid, 2 position invalid, 3 no connection.
  int32_t status = 0;
};

// Asks through the command pipe: writes "GetPosition" and reads the record,
// whose trailer holds the status. False with a message for the user in
// `error` when the service cannot be reached or gives no whole reply.
bool AskThroughPipe(LocationReply& reply, std::string& error);

}  // namespace zeltrano
