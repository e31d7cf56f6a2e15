#pragma once

#include <string>

namespace zeltrano {

// printf-style formatting into a string, under the process's C locale (so
// "%lf" takes the user's decimal separator once setlocale has run).
std::string StringPrintf(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Removes blanks, tabs, carriage returns and line feeds from the end.
void TrimTrailingWhiteSpace(std::string& text);

}  // namespace zeltrano
