#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeltrano {

// The system's text for a Win32 error code, as FormatMessageA gives it
// (ending in CR LF): Windows' own texts for the codes of the service control
// manager, the C library's (SystemErrorText) for the rest. None for a code
// that neither knows.
std::optional<std::string> ServiceErrorText(uint32_t code);

}  // namespace zeltrano
