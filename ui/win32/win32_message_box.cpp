// The message boxes on Windows: MessageBoxA.

#include <windows.h>

#include "ui/message_box.h"
#include "ui/message_box_window.h"

namespace zeltrano {
namespace {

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

}  // namespace

bool ShowMessageBoxWindow(std::string_view text, MessageBoxIcon icon, const std::string& caption) {
  if (!InteractiveStation()) return false;
  const std::string terminated(text);
  const UINT style =
      MB_OK | (icon == MessageBoxIcon::kInformation ? MB_ICONINFORMATION : MB_ICONEXCLAMATION);
  return ::MessageBoxA(::GetActiveWindow(), terminated.c_str(), caption.c_str(), style) != 0;
}

}  // namespace zeltrano
