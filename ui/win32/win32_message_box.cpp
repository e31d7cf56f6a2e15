// The message boxes on Windows: MessageBoxA, and the routing of
// ShowMessageBox to it (or to the tests' handler, or to the standard
// streams where nobody can see a box).

#include <windows.h>
// paths.h declares a function of its own by this name.
#undef GetModuleFileName

#include <cstdio>
#include <mutex>

#include "platform/files/paths.h"
#include "ui/message_box.h"
#include "ui/message_box_window.h"

namespace zeltrano {
namespace {

std::mutex handlerLock;
MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

// Someone can see a box only on an interactive window station; a service's
// own station is not.
bool InteractiveStation() {
  USEROBJECTFLAGS flags{};
  HWINSTA station = ::GetProcessWindowStation();
  if (station == nullptr ||
      !::GetUserObjectInformationA(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
    return false;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The texts are CP1252, the ANSI code page of the German system, so they
// go out as they are.
void WriteToStream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

bool ShowMessageBoxWindow(std::string_view text, MessageBoxIcon icon, const std::string& caption) {
  if (!InteractiveStation()) return false;
  const std::string terminated(text);
  const UINT style =
      MB_OK | (icon == MessageBoxIcon::kInformation ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
  return ::MessageBoxA(::GetActiveWindow(), terminated.c_str(), caption.c_str(), style) != 0;
}

std::string MessageBoxCaption() {
  std::string name = GetModuleFileName();
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  return name;
}

int ShowMessageBox(std::string_view text, MessageBoxIcon icon) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlerLock);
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
