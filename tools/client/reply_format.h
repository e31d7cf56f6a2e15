#pragma once

// The output forms of zeltrano-client: each ends with a line end.

#include <string>

#include "tools/client/location_reply.h"

namespace zeltrano {

// Lines "Status:", "Position:", "Height:", "Accuracy:", "GPS time:",
// "Age:", "Fixes:", with numbers in C notation (a point as separator).
std::string FormatReadable(const LocationReply& reply);

// One JSON object on one line.
std::string FormatJson(const LocationReply& reply);

// The 88 bytes in lower-case hex on one line.
std::string FormatRaw(const LocationReply& reply);

}  // namespace zeltrano
