#pragma once

#include <cstdint>
#include <string>

namespace zeltrano {

// Appends the system's text for the calling thread's last Win32 error to
// `message`, then removes all trailing white space from the whole message,
// and returns the code. A code that the system cannot describe appends
// nothing, so the message then only loses its trailing line ends.
uint32_t AppendLastError(std::string& message);

}  // namespace zeltrano
