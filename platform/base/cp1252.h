#pragma once

#include <string>
#include <string_view>

namespace zeltrano {

// The system's texts are single-byte CP1252 strings; conversion happens
// only at the boundaries (Qt, the C library's messages, the terminal).

// UTF-8 to CP1252; a character that CP1252 lacks becomes '?'.
std::string Cp1252FromUtf8(std::string_view utf8);

// CP1252 to UTF-8. The five bytes that CP1252 leaves undefined map to the
// C1 control characters of the same number, so every byte round-trips.
std::string Utf8FromCp1252(std::string_view cp1252);

// A text in the encoding of the process's LC_CTYPE (UTF-8 or plain ASCII
// on this system) to CP1252.
std::string Cp1252FromLocale(std::string_view text);

}  // namespace zeltrano
