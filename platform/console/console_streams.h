#pragma once

#include <cstddef>
#include <string_view>

namespace zeltrano {

// The process's standard streams by descriptor.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// True when both descriptors refer to a terminal.
bool IsTerminal(int inputFd, int outputFd);

// Writes all of `bytes` to `fd`, going on after interruptions; stops at the
// first failure, since a terminal that is gone takes nothing more.
void WriteAll(int fd, std::string_view bytes);

// Reads up to `size` bytes from `fd` into `buffer`, waiting for at least
// one; 0 at the end of the input or when it fails.
size_t ReadSome(int fd, char* buffer, size_t size);

}  // namespace zeltrano
