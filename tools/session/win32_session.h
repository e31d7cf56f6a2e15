#pragma once

#include <functional>
#include <string>

#include "platform/windows/window_system.h"

namespace zeltrano {

// The few Win32 calls of the session companion that the window system
// does not make.

// Claims the companion's place in this logon session (a named mutex in the
// session's own namespace, held until the process ends); false when
// another companion of the session holds it already.
bool ClaimSessionCompanion();

// Lets `window` end with the session: it agrees to WM_QUERYENDSESSION, and
// on WM_ENDSESSION that ends the session it calls `onEnd`. Everything
// else goes on to the window's own procedure.
bool EndWithSession(WindowHandle window, std::function<void()> onEnd);

// A message box with the program's name as caption: information or error.
void ShowSessionMessage(const std::string& text, bool error);

}  // namespace zeltrano
