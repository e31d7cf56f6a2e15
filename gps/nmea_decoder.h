#pragma once

#include <string>

#include "platform/base/object.h"

namespace zeltrano {

// The receiver's LineCallback: decodes the $GPRMC, $GPGGA and $PGRME
// sentences of `line` into the receiver `user`. A line whose user is empty
// or not a CGPSGarmin is ignored. Never fails, whatever the bytes.
void DecodeNmeaLine(const std::string& line, CObject* user);

}  // namespace zeltrano
