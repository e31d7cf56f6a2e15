/*
 * Takes the error code first, since calls made while formatting could overwrite it.
 */
#include "service/last_error.h"

#include "platform/base/win32_error.h"

namespace zeltrano {

uint32_t AppendLastError(std::string& message) {
  uint32_t code = GetLastError();
  AppendSystemErrorText(message, code);
  return code;
}

}  // namespace zeltrano
