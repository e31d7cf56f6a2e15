#pragma once

// <windows.h> names several of its calls by macros that stand for their A
// or W form (CreateWindow, FindWindow, PostMessage, SendMessage,
// SendMessageTimeout), the same names as the methods of WindowSystem; they
// are undefined here, so that this header and the interface can be
// included together. Calls into Win32 use the A forms by their full names.
#include "platform/base/win32/windows_api.h"

#undef CreateWindow
#undef FindWindow
#undef PostMessage
#undef SendMessage
#undef SendMessageTimeout

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windows/window_system.h"

namespace zeltrano {

// The windows of the Windows build on the Win32 API: a WindowHandle is the
// HWND. Each window is a hidden top-level window (WS_OVERLAPPED, never a
// message-only window, so that FindWindowA finds it and so that it can be
// given a caption, a menu, a size and be shown by the Win32 calls directly)
// of a class that is registered once per class name and stays registered.
//
// The class's window procedure passes to the WindowProcedure only
// WM_COPYDATA, WM_TIMER (of timers that still run), WM_CLOSE (which the
// procedure alone decides on) and the messages from WM_USER upwards but
// the private message that carries timer changes (below); everything else
// goes to DefWindowProcA.
// A window subclassed with SetWindowLongPtrA(GWLP_WNDPROC) keeps working,
// as long as the subclass passes what it does not handle on with
// CallWindowProcA. The procedure pointer is the window's GWLP_USERDATA.
// Only the timers started through SetTimer here reach the procedure; one
// that other code starts with ::SetTimer on the window is dropped.
//
// Where Windows behaves otherwise than the contract of WindowSystem:
// - WM_COPYDATA from another process reaches the window whatever its
//   wParam says; Windows does not check that it names a window of the
//   sender. A receiver cannot learn the sender from wParam.
// - FindWindow finds the windows of the caller's desktop, of whatever
//   account; the desktop, not the account, keeps other users' windows
//   apart.
// - AllowMessageFromOtherUsers lifts User Interface Privilege Isolation
//   (ChangeWindowMessageFilterEx, MSGFLT_ALLOW): processes of a lower
//   integrity level may then send the message. Other users' sessions
//   cannot reach the window at all.
// - Windows handles the messages sent to a thread before those posted to
//   it, and gives no user a share of the thread: there are no limits per
//   user on waiting messages as with the POSIX windows.
// - SetTimer and KillTimer from another thread than the window's take
//   effect for Windows when the window's thread next handles its posted
//   messages (a private message carries the request there); KillTimer
//   holds back every later expiry of the timer at once all the same.
//   SendMessageTimeout and PumpMessages are where the window's thread
//   handles messages, as with the POSIX windows.
class Win32WindowSystem final : public WindowSystem {
 public:
  // The one instance of the process.
  static Win32WindowSystem& Instance();

  WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) override;
  bool DestroyWindow(WindowHandle window) override;
  bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) override;
  WindowHandle FindWindow(const std::string& className) override;
  bool IsWindow(WindowHandle window) override;
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                          std::chrono::milliseconds timeout, LResult* result) override;
  bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) override;
  bool SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) override;
  bool KillTimer(WindowHandle window, uintptr_t id) override;
  bool PumpMessages(std::chrono::milliseconds timeout) override;

  // The class's window procedure.
  static LRESULT CALLBACK ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  // A window made here, as long as it lives.
  struct Window {
    DWORD thread = 0;                       // the owning thread
    std::map<uintptr_t, UINT> timers;       // running timers: id -> period in ms
    std::vector<uintptr_t> pendingTimers;   // ids changed by other threads, for the owner to apply
  };

  Win32WindowSystem();

  // Makes Windows' timers of `window` what `timers` says for the ids that
  // other threads changed. On the window's thread.
  void ApplyPendingTimers(HWND window);
  // Hands a timer change of another thread to the window's thread.
  bool QueueTimerChange(HWND window, Window& entry, uintptr_t id);
  bool TimerRuns(HWND window, uintptr_t id);
  void Forget(HWND window);

  const UINT timerMessage_;  // the private message: apply the pending timer changes

  std::mutex lock_;  // guards registered_ and windows_
  std::set<std::string> registered_;
  std::unordered_map<HWND, Window> windows_;
};

}  // namespace zeltrano
