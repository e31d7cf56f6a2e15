// Reads arbitrary texts with the "%i" reader and compares the result with
// the C library's strtoll in base 0, which reads the same syntax: the two
// differ only where the reader's contract says so ("0x" without a
// hexadecimal digit, numbers outside 32 bits).

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "service/scan_integer.h"

namespace {

// True when, after white space and a sign, the text holds "0x" or "0X"
// not followed by a hexadecimal digit.
bool BareHexPrefix(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i + 1 >= text.size() || text[i] != '0' || (text[i + 1] != 'x' && text[i + 1] != 'X')) return false;
  return i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 2]));
}

std::optional<int32_t> Reference(const std::string& text) {
  if (BareHexPrefix(text)) return std::nullopt;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(begin, &end, 0);
  if (end == begin || errno == ERANGE) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // strtoll stops at the first zero byte, and so does the reader, which
  // takes no digit from it.
  std::string text(bytes.substr(0, bytes.find('\0')));
  if (zeltrano::ScanInteger(bytes) != Reference(text)) std::abort();
  return 0;
}
