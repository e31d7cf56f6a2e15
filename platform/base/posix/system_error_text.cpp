#include "platform/base/win32_error.h"

#include <cstring>

#include "platform/base/cp1252.h"

namespace zeltrano {

std::optional<std::string> SystemErrorText(uint32_t code) {
  // A code without an errno of its own has no text of its own.
  int error = ErrnoFromWin32Error(code);
  if (error == EIO && code != kErrorGenFailure) return std::nullopt;
  char buffer[256];
  // The GNU strerror_r returns the text, in the language of LC_MESSAGES.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  std::string result = Cp1252FromLocale(text);
  result += ".\r\n";
  return result;
}

}  // namespace zeltrano
