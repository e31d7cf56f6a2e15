#pragma once

#include <string>
#include <vector>

#include "ui/message_box.h"

namespace zeltrano {

// Routes every message box to a list for the lifetime of the recorder,
// each answered with OK.
class MessageBoxRecorder {
 public:
  struct Shown {
    std::string text;
    MessageBoxIcon icon;
  };

  MessageBoxRecorder() {
    SetMessageBoxHandlerForTesting([this](std::string_view text, MessageBoxIcon icon) {
      shown.push_back({std::string(text), icon});
      return kIdOkAnswer;
    });
  }
  ~MessageBoxRecorder() { SetMessageBoxHandlerForTesting(nullptr); }
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  std::vector<Shown> shown;
};

}  // namespace zeltrano
