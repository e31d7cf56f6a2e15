/*
 * Claims a per-session mutex, subclasses one window so that the session's end reaches a callback,
 * and shows message boxes. The former procedure and the callback are globals shared by
 * EndWithSession and EndSessionProcedure, so a second window is refused.
 */
#include "tools/session/win32_session.h"

#include <windows.h>

namespace zeltrano {
namespace {

constexpr char kCompanionMutex[] = "Local\\Zeltrano.SessionCompanion";
constexpr char kCaption[] = "zeltrano-session";

// One window of the process ends with the session.
WNDPROC previousProcedure = nullptr;
std::function<void()> sessionEnd;

LRESULT CALLBACK EndSessionProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION) {
    // wParam is FALSE when the session goes on after all; the callback then stays uncalled.
    if (wParam != FALSE && sessionEnd) sessionEnd();
    return 0;
  }
  return ::CallWindowProcA(previousProcedure, window, message, wParam, lParam);
}

}  // namespace

bool ClaimSessionCompanion() {
  // Kept open for the life of the process: the claim ends with it.
  HANDLE mutex = ::CreateMutexA(nullptr, FALSE, kCompanionMutex);
  if (mutex == nullptr) return false;
  // CreateMutexA also succeeds on an existing mutex, so only the last error, read before any other
  // call, tells the two cases apart.
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return false;
  }
  return true;
}

bool EndWithSession(WindowHandle handle, std::function<void()> onEnd) {
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  if (previousProcedure != nullptr || !::IsWindow(window)) return false;
  // Set before the procedure is swapped, so that the new procedure has its callback from the first
  // message on.
  sessionEnd = std::move(onEnd);
  previousProcedure = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EndSessionProcedure)));
  return previousProcedure != nullptr;
}

void ShowSessionMessage(const std::string& text, bool error) {
  ::MessageBoxA(nullptr, text.c_str(), kCaption, MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace zeltrano
