#include <io.h>

#include <algorithm>

#include "platform/console/console_streams.h"

namespace zeltrano {

bool IsTerminal(int inputFd, int outputFd) { return _isatty(inputFd) != 0 && _isatty(outputFd) != 0; }

void WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size() - written, 1u << 20));
    const int n = _write(fd, bytes.data() + written, chunk);
    if (n <= 0) return;
    written += static_cast<size_t>(n);
  }
}

size_t ReadSome(int fd, char* buffer, size_t size) {
  const int n = _read(fd, buffer, static_cast<unsigned>(std::min<size_t>(size, 1u << 20)));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace zeltrano
