#include "ui/terminal_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/cp1252.h"

namespace zeltrano {

bool IsTerminal(int inputFd, int outputFd) {
  return isatty(inputFd) == 1 && isatty(outputFd) == 1;
}

FileDescriptorTerminal::FileDescriptorTerminal(int inputFd, int outputFd)
    : inputFd_(inputFd), outputFd_(outputFd) {}

void FileDescriptorTerminal::Write(std::string_view text) {
  std::string bytes = Utf8FromCp1252(text);
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(outputFd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a terminal that is gone takes nothing more
    written += static_cast<size_t>(n);
  }
}

std::optional<std::string> FileDescriptorTerminal::ReadLine() {
  while (true) {
    size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return Cp1252FromLocale(line);
    }
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      // A last line without a line end still counts as a line.
      std::string line;
      line.swap(pending_);
      return Cp1252FromLocale(line);
    }
    char buffer[256];
    ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace zeltrano
