/*
 * Formats printf-style into strings of any length, and trims white space from their ends.
 */
#include "platform/base/format.h"

#include <cstdarg>
#include <cstdio>

namespace zeltrano {

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  char small[256];
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string result;
  if (length < 0) {
    va_end(again);
    return result;
  }
  // 255 characters still fit beside the terminator; longer results are formatted again at full
  // size.
  if (static_cast<size_t>(length) < sizeof small) {
    result.assign(small, static_cast<size_t>(length));
  } else {
    result.resize(static_cast<size_t>(length));
    std::vsnprintf(result.data(), result.size() + 1, format, again);
  }
  va_end(again);
  return result;
}

void TrimTrailingWhiteSpace(std::string& text) {
  size_t end = text.find_last_not_of(" \t\r\n");
  text.erase(end == std::string::npos ? 0 : end + 1);
}

}  // namespace zeltrano
