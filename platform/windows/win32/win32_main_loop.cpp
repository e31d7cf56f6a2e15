#include "platform/base/win32/windows_api.h"
#include "platform/windows/main_loop.h"

namespace zeltrano {
namespace {

// Static initialisation runs on the main thread, before main.
const DWORD mainThread = ::GetCurrentThreadId();

}  // namespace

// The main thread's message loop: what RunMainLoop serves on Windows is
// every message of the thread, the window timers among them; while the
// thread waits in a send, Windows handles only sends, as always.
int RunMainLoop() {
  MSG message;
  for (;;) {
    const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(message.wParam);
    if (got < 0) return 1;
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

void QuitMainLoop(int code) { ::PostThreadMessageA(mainThread, WM_QUIT, static_cast<WPARAM>(code), 0); }

}  // namespace zeltrano
