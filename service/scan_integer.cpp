/*
 * Reads a number in one forward pass over a single index: white space, sign, base prefix, then
 * digits. The magnitude is built in 64 bits so that the range can be tested before narrowing.
 */
#include "service/scan_integer.h"

namespace zeltrano {
namespace {

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The digit's value in `base`, or -1.
int DigitValue(int c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

}  // namespace

std::optional<int32_t> ScanInteger(std::string_view text) {
  size_t i = 0;
  auto at = [&](size_t k) -> int {
    // Past the end this gives -1, which is no space, sign or digit, so the loops need no bounds
    // test of their own.
    return k < text.size() ? static_cast<unsigned char>(text[k]) : -1;
  };
  while (IsSpace(at(i))) ++i;
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  int base = 10;
  if (at(i) == '0') {
    // The 0 stays unread and counts as a digit: "0" gives 0, and "08" stops at the 8 and gives 0
    // too.
    base = 8;
    if (at(i + 1) == 'x' || at(i + 1) == 'X') {
      base = 16;
      i += 2;
    }
  }
  constexpr int64_t kLimit = int64_t{1} << 31;  // magnitude of INT32_MIN
  int64_t magnitude = 0;
  bool any = false;
  for (int digit; (digit = DigitValue(at(i), base)) >= 0; ++i) {
    magnitude = magnitude * base + digit;
    // Testing after each digit keeps the next multiplication far inside 64 bits.
    if (magnitude > kLimit) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  // 2147483648 fits only with a minus sign.
  if (!negative && magnitude == kLimit) return std::nullopt;
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace zeltrano
