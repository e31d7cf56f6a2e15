#pragma once

#include <cstddef>
#include <string_view>

namespace zeltrano {

// The process's standard streams by descriptor.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;

// For a program without a console of its own (a Windows program built for
// the windows subsystem, started from a console): its standard output and
// error, where nobody redirected them, go to the console of the program
// that started it, if that has one. Redirected streams stay as they are.
// Nothing on POSIX systems, where the streams are always inherited.
void UseParentConsole();

// True when both descriptors refer to a terminal.
bool IsTerminal(int inputFd, int outputFd);

// Writes all of `bytes` to `fd`, going on after interruptions; stops at the
// first failure, since a terminal that is gone takes nothing more.
void WriteAll(int fd, std::string_view bytes);

// Reads up to `size` bytes from `fd` into `buffer`, waiting for at least
// one; 0 at the end of the input or when it fails.
size_t ReadSome(int fd, char* buffer, size_t size);

}  // namespace zeltrano
