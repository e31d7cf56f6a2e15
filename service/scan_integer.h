#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zeltrano {

// The "%i" conversion of the C library's scanf, as the settings store reads
// its texts: leading white space is skipped, an optional sign follows, then
// a hexadecimal number after "0x" or "0X", an octal number after a leading
// 0, a decimal number otherwise. Reading stops at the first byte that does
// not fit and the rest of the text is ignored.
//
// None when the text holds no number there ("", "abc", "-", "0x" without a
// hexadecimal digit) or when the number lies outside the range of a 32-bit
// signed integer.
std::optional<int32_t> ScanInteger(std::string_view text);

}  // namespace zeltrano
