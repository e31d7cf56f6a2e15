#pragma once

#include <string>

#include "platform/console/console_streams.h"
#include "ui/settings_terminal.h"

namespace zeltrano {

// TerminalLines over file descriptors, normally a terminal's: writes the
// CP1252 texts as UTF-8, reads lines in the locale's encoding into CP1252.
// Does not own the descriptors.
class FileDescriptorTerminal : public TerminalLines {
 public:
  FileDescriptorTerminal(int inputFd, int outputFd);

  void Write(std::string_view text) override;
  std::optional<std::string> ReadLine() override;

 private:
  int inputFd_;
  int outputFd_;
  std::string pending_;  // bytes read after the last line handed out
  bool ended_ = false;
};

}  // namespace zeltrano
