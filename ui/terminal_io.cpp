#include "ui/terminal_io.h"

#include "platform/base/cp1252.h"
#include "platform/console/console_streams.h"

namespace zeltrano {

FileDescriptorTerminal::FileDescriptorTerminal(int inputFd, int outputFd)
    : inputFd_(inputFd), outputFd_(outputFd) {}

void FileDescriptorTerminal::Write(std::string_view text) {
  // A terminal that is gone takes nothing more.
  WriteAll(outputFd_, Utf8FromCp1252(text));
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
    size_t n = ReadSome(inputFd_, buffer, sizeof buffer);
    if (n == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer, n);
  }
}

}  // namespace zeltrano
