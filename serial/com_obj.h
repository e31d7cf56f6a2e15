#pragma once

// The serial port object. Its implementation and the serial device layer
// below it are being built; this header fixes what the receiver uses.

#include <cstdint>
#include <string>

#include "platform/object.h"

namespace zeltrano {

// Receives every line that the reader thread cuts; called on the reader
// thread, one call at a time. `user` is the pointer the port object was
// constructed with.
using LineCallback = void (*)(const std::string& line, CObject* user);

class CComObj : public CObject {
 public:
  CComObj(LineCallback lineCallback, CObject* userData);
  ~CComObj() override;

  void EnablePortLogs(int32_t on);
  int32_t OpenComPort(int32_t port, uint32_t baud, uint8_t byteSize, uint8_t parity,
                      uint8_t stopBits, int32_t eventChar);
  void WriteStatusLog(const std::string& text);

  uint32_t lastError = 13;
};

}  // namespace zeltrano
