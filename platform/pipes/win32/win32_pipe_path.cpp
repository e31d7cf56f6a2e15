#include "platform/pipes/named_pipe.h"
#include "platform/pipes/win32/win32_pipe_name.h"

namespace zeltrano {

// Windows keeps its pipes itself: a pipe lives under its name below
// \\.\pipe\, and nowhere in the file system.
std::optional<std::string> NamedPipePath(const std::string& pipeName) { return Win32PipeName(pipeName); }

}  // namespace zeltrano
