#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// A service's ImagePath is a command line in Windows' form: the program,
// in double quotes when its path holds blanks, then its arguments.

// Splits an ImagePath into the program and its arguments. The program ends
// at its closing double quote, or, unquoted, at the first blank or tab (an
// unquoted path is never searched for a longer program name). The arguments
// follow the C runtime's rules: blanks and tabs separate them, double
// quotes group, and backslashes are literal except before a double quote
// (2n backslashes and a quote: n backslashes and a grouping quote; 2n+1:
// n backslashes and a literal quote). Environment variables are not
// expanded. Empty when there is no program.
std::vector<std::string> SplitImagePath(std::string_view imagePath);

// The ImagePath that runs `program` without arguments: the path in double
// quotes.
std::string QuotedImagePath(std::string_view program);

}  // namespace zeltrano
