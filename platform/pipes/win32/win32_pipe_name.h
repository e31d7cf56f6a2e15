#pragma once

#include <optional>
#include <string>

namespace zeltrano {

// The name under which Windows knows the pipe `pipeName`: Windows takes
// pipe names only below \\.\pipe\, so the local name \\.\NS\NAME becomes
// \\.\pipe\NS\NAME; a name already below \\.\pipe\ (any case) stays as it
// is. None when `pipeName` is neither.
std::optional<std::string> Win32PipeName(const std::string& pipeName);

}  // namespace zeltrano
