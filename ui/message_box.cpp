/*
 * Routes a message box to the test handler if one is set, else to the platform's window, else to a
 * stream, and answers OK in the last two cases.
 */
#include "ui/message_box.h"

#include <cstdio>
#include <mutex>

#include "platform/base/cp1252.h"
#include "platform/files/paths.h"
#include "ui/message_box_window.h"

namespace zeltrano {
namespace {

std::mutex handlerLock;
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

void WriteToStream(std::FILE* stream, std::string_view text) {
  std::string line = Utf8FromCp1252(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string MessageBoxCaption() {
  std::string name = GetModuleFileName();
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  // Only the last extension goes: "tool.tar.gz" becomes "tool.tar". A leading dot is no extension,
  // so ".tool" stays whole.
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

int ShowMessageBox(std::string_view text, MessageBoxIcon icon) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock);
    // The handler is copied under the lock and called after its release, so a handler may itself
    // call SetMessageBoxHandlerForTesting without deadlocking on the mutex.
    handler = Handler();
  }
  if (handler) return handler(text, icon);

  if (!ShowMessageBoxWindow(text, icon, MessageBoxCaption())) {
    WriteToStream(icon == MessageBoxIcon::kInformation ? stdout : stderr, text);
  }
  return kIdOkAnswer;
}

void SetMessageBoxHandlerForTesting(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(handlerLock);
  Handler() = std::move(handler);
}

}  // namespace zeltrano
