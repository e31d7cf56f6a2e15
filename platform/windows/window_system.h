#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zeltrano {

// Windows, messages and window timers (CreateWindow, DestroyWindow,
// FindWindow, IsWindow, SendMessageTimeout, PostMessage, SetTimer,
// KillTimer, WM_COPYDATA).
//
// A window belongs to the thread that created it: its procedure runs only
// on that thread. Every window can be reached from other processes through
// an endpoint under <runtime>/windows/, where it is also found by its class
// name. Handles are integers, never 0, unique on the machine while the
// window lives.

using WindowHandle = uint64_t;
using WParam = uint64_t;
using LParam = int64_t;
using LResult = int64_t;

constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmCopyData = 0x004A;
constexpr uint32_t kWmTimer = 0x0113;
constexpr uint32_t kWmUser = 0x0400;

// The payload of WM_COPYDATA (COPYDATASTRUCT). The bytes are valid only
// while the receiving procedure runs.
struct CopyData {
  uint64_t dwData = 0;
  const void* lpData = nullptr;
  uint32_t cbData = 0;
};

// One message as a window procedure sees it. For WM_COPYDATA, copyData
// holds what Win32 passes through lParam, and lParam is 0; for every other
// message copyData is null. WM_TIMER carries the timer id in wParam.
struct WindowMessage {
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  const CopyData* copyData = nullptr;
};

// The code behind a window.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;

  // Handles `message` for `window` on the window's thread. The result goes
  // back to the sender; for posted messages and timers it is dropped. May
  // send messages itself and may destroy `window`.
  virtual LResult WindowProc(WindowHandle window, const WindowMessage& message) = 0;
};

class WindowSystem {
 public:
  // GetLastError codes that the window calls set besides the common ones.
  static constexpr uint32_t kErrorInvalidWindowHandle = 1400;
  static constexpr uint32_t kErrorWrongThread = 1408;  // ERROR_WINDOW_OF_OTHER_THREAD

  // A send without a bound (SendMessage rather than SendMessageTimeout).
  static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

  // The largest WM_COPYDATA payload that can cross between processes.
  static constexpr uint32_t kMaxCopyDataBytes = 64 * 1024;

  virtual ~WindowSystem() = default;

  // A new window of `className` (at most 100 bytes) owned by the calling
  // thread, handled by `procedure`, which must outlive the window. 0 on
  // failure, with the reason in GetLastError.
  virtual WindowHandle CreateWindow(const std::string& className, WindowProcedure& procedure) = 0;

  // Ends the window on its own thread: its endpoint disappears, its timers
  // stop, and messages still on their way to it are dropped (a waiting
  // sender gets a failure). False for an unknown window or from another
  // thread.
  virtual bool DestroyWindow(WindowHandle window) = 0;

  // Lets processes of other users send `message` to `window` (the
  // ChangeWindowMessageFilterEx allow list). Processes of the window's own
  // user and of root may send every message; others only the allowed ones.
  // Any thread.
  virtual bool AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) = 0;

  // A live window of `className`, in this or any other process, that
  // belongs to the caller's own account or to an administrator's (root,
  // the owner of the state folder); windows of other users are not seen,
  // as a Windows desktop shows a program only the windows of its own
  // session. The owner is the one the kernel reports for the window's
  // endpoint. 0 when there is none. Any thread.
  virtual WindowHandle FindWindow(const std::string& className) = 0;

  // True while `window` identifies a live window of any process. Any thread.
  virtual bool IsWindow(WindowHandle window) = 0;

  // Delivers `message` to `window` and waits for the procedure's result,
  // at most `timeout` (kInfinite for no bound). A window of the calling
  // thread runs its procedure directly. While the caller waits, messages
  // sent to the calling thread's own windows are handled, so a reply that
  // comes back as a send is answered and a nested exchange completes.
  // True with `*result` set when the procedure returned in time; false
  // otherwise (no window: kErrorInvalidWindowHandle; no answer in time:
  // kErrorTimeout; the window ended or refused the exchange, or the
  // receiving process went away: kErrorBrokenPipe or kErrorAccessDenied).
  // A WM_COPYDATA message must carry copyData with at most
  // kMaxCopyDataBytes; from another process it reaches the window only when
  // its wParam names a window of the sending process (else
  // kErrorAccessDenied), so a receiver that checks wParam knows who sent
  // the data. Any thread.
  virtual bool SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                                  std::chrono::milliseconds timeout, LResult* result) = 0;

  // Queues `message` for `window` and returns at once; the window's thread
  // handles it later, after the messages queued before it. WM_COPYDATA
  // cannot be posted. Any thread; false when there is no such window.
  virtual bool PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) = 0;

  // Window timers: SetTimer starts (or restarts from now) timer `id` of a
  // window of this process, so that WM_TIMER with wParam `id` reaches the
  // window's procedure every `period`; expiries that pile up while the
  // thread is busy arrive as one. KillTimer stops it: once it has returned,
  // no further expiry reaches the window, except one whose handling the
  // window's thread had already begun. Any thread. False for an unknown
  // window, and KillTimer also for a timer that does not run.
  virtual bool SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) = 0;
  virtual bool KillTimer(WindowHandle window, uintptr_t id) = 0;

  // SendMessageTimeout without a bound; 0 when the send failed.
  LResult SendMessage(WindowHandle window, const WindowMessage& message) {
    LResult result = 0;
    return SendMessageTimeout(window, message, kInfinite, &result) ? result : 0;
  }

  // The calling thread's message loop (GetMessage and DispatchMessage with
  // a bound): waits until something reaches the thread's windows or
  // `timeout` has passed (kInfinite: no bound), then handles all that is
  // ready. True when anything was handled.
  virtual bool PumpMessages(std::chrono::milliseconds timeout) = 0;

  // The process's windows. The main thread serves its own in RunMainLoop
  // (main_loop.h) or in Qt's event loop (qt_event_loop.h); any thread
  // serves its windows while it waits in SendMessageTimeout or
  // PumpMessages.
  static WindowSystem& Default();

  // The same windows, named for programs without an event loop, such as
  // the command-line tools, whose threads serve their windows only in
  // SendMessageTimeout and PumpMessages.
  static WindowSystem& WithoutEventLoop();
};

// Where FindWindow looks, as the end of a message: "in" the folder of the
// window endpoints on POSIX, "on this desktop" on Windows.
std::string WindowsPlace();

}  // namespace zeltrano
