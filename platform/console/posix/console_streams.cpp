/*
 * Passes terminal checks, reads and writes straight to the POSIX descriptor calls, keeping no
 * state between calls.
 */
#include "platform/console/console_streams.h"

#include <unistd.h>

#include <cerrno>

namespace zeltrano {

void UseParentConsole() {}

bool IsTerminal(int inputFd, int outputFd) { return isatty(inputFd) == 1 && isatty(outputFd) == 1; }

void WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

size_t ReadSome(int fd, char* buffer, size_t size) {
  while (true) {
    ssize_t n = read(fd, buffer, size);
    // A signal that interrupts the read before any byte arrives is no end of input, so the read
    // starts again.
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

}  // namespace zeltrano
