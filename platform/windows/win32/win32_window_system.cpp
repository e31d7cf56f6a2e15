// Windows, messages and window timers on the Win32 API.

#include "platform/windows/win32/win32_window_system.h"

#include <algorithm>

#include "platform/base/win32_error.h"
#include "platform/windows/window_names.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// Every call of the class's window procedure on this thread, so that
// PumpMessages sees the sent messages that PeekMessageA handles inside.
thread_local uint64_t procedureCalls = 0;

// The HWND of a handle; null for a number that no HWND has. A handle keeps
// 32 significant bits, sign-extended, as Windows passes it between 32-bit
// and 64-bit processes.
HWND ToHwnd(WindowHandle window) {
  const auto value = static_cast<int64_t>(window);
  if (window == 0 || value != static_cast<int64_t>(static_cast<int32_t>(window))) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
}

WindowHandle ToHandle(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window)); }

// Milliseconds for a Win32 wait: INFINITE for kInfinite, else at most the
// longest finite wait.
DWORD WaitMilliseconds(std::chrono::milliseconds timeout) {
  if (timeout == WindowSystem::kInfinite) return INFINITE;
  if (timeout.count() <= 0) return 0;
  return timeout.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

// What is left of a wait until `deadline` (time_point::max(): no bound).
DWORD RemainingMilliseconds(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return WaitMilliseconds(std::max(left, std::chrono::milliseconds(0)));
}

// The failure of SendMessageTimeoutA for `window`, which lived when the
// send began, as the contract names it: a window that ended meanwhile (for
// which Windows may report ERROR_ACCESS_DENIED too) or a process that went
// away is the broken pipe; a refusal of a window that lives (User Interface
// Privilege Isolation) is ERROR_ACCESS_DENIED.
uint32_t SendFailure(HWND window, DWORD error) {
  if (error == ERROR_TIMEOUT) return kErrorTimeout;
  if (error == ERROR_ACCESS_DENIED && ::IsWindow(window)) return kErrorAccessDenied;
  return kErrorBrokenPipe;
}

LResult Forward(WindowProcedure& procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure.WindowProc(ToHandle(window), WindowMessage{message, wParam, lParam, nullptr});
}

}  // namespace

Win32WindowSystem::Win32WindowSystem()
    : timerMessage_(::RegisterWindowMessageA("Zeltrano.WindowTimerChange")) {}

Win32WindowSystem& Win32WindowSystem::Instance() {
  // Never destroyed: windows may be used from static destructors and from
  // threads that outlive main.
  static Win32WindowSystem* instance = new Win32WindowSystem();
  return *instance;
}

WindowSystem& WindowSystem::Default() { return Win32WindowSystem::Instance(); }
WindowSystem& WindowSystem::WithoutEventLoop() { return Win32WindowSystem::Instance(); }

std::string WindowsPlace() { return "on this desktop"; }

LRESULT CALLBACK Win32WindowSystem::ClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ++procedureCalls;
  Win32WindowSystem& self = Instance();
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    std::lock_guard<std::mutex> guard(self.lock_);
    self.windows_[window].thread = ::GetCurrentThreadId();
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    self.Forget(window);
    return ::DefWindowProcA(window, message, wParam, lParam);
  }
  auto* procedure = reinterpret_cast<WindowProcedure*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
  if (procedure == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);

  if (message == self.timerMessage_) {
    self.ApplyPendingTimers(window);
    return 0;
  }
  switch (message) {
    case WM_COPYDATA: {
      const auto* sent = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      if (sent == nullptr) return 0;
      const CopyData data{sent->dwData, sent->lpData, sent->cbData};
      return procedure->WindowProc(ToHandle(window), WindowMessage{message, wParam, 0, &data});
    }
    case WM_TIMER:
      // An expiry of a timer that was killed meanwhile, perhaps from another
      // thread before Windows' own timer was stopped, goes nowhere.
      if (!self.TimerRuns(window, wParam)) return 0;
      return Forward(*procedure, window, message, wParam, lParam);
    case WM_CLOSE:
      return Forward(*procedure, window, message, wParam, lParam);
    default:
      if (message >= WM_USER) return Forward(*procedure, window, message, wParam, lParam);
      return ::DefWindowProcA(window, message, wParam, lParam);
  }
}

WindowHandle Win32WindowSystem::CreateWindow(const std::string& className, WindowProcedure& procedure) {
  if (className.empty() || className.size() > kMaxWindowClassBytes) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  HINSTANCE module = ::GetModuleHandleA(nullptr);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (registered_.count(className) == 0) {
      WNDCLASSEXA windowClass{};
      windowClass.cbSize = sizeof windowClass;
      windowClass.lpfnWndProc = &ClassProc;
      windowClass.hInstance = module;
      windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
      windowClass.lpszClassName = className.c_str();
      if (::RegisterClassExA(&windowClass) == 0) {
        SetLastError(::GetLastError());
        return 0;
      }
      registered_.insert(className);
    }
  }
  HWND window = ::CreateWindowExA(0, className.c_str(), "", WS_OVERLAPPED, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, module, &procedure);
  if (window == nullptr) {
    SetLastError(::GetLastError());
    return 0;
  }
  return ToHandle(window);
}

bool Win32WindowSystem::DestroyWindow(WindowHandle window) {
  HWND hwnd = ToHwnd(window);
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(hwnd);
    if (found == windows_.end()) return Fail(kErrorInvalidWindowHandle);
    if (found->second.thread != ::GetCurrentThreadId()) return Fail(kErrorWrongThread);
  }
  if (!::DestroyWindow(hwnd)) return Fail(::GetLastError());
  return true;
}

bool Win32WindowSystem::AllowMessageFromOtherUsers(WindowHandle window, uint32_t message) {
  HWND hwnd = ToHwnd(window);
  if (hwnd == nullptr) return Fail(kErrorInvalidWindowHandle);
  if (!::ChangeWindowMessageFilterEx(hwnd, message, MSGFLT_ALLOW, nullptr)) return Fail(::GetLastError());
  return true;
}

WindowHandle Win32WindowSystem::FindWindow(const std::string& className) {
  if (className.empty() || className.size() > kMaxWindowClassBytes) return 0;
  return ToHandle(::FindWindowA(className.c_str(), nullptr));
}

bool Win32WindowSystem::IsWindow(WindowHandle window) {
  HWND hwnd = ToHwnd(window);
  return hwnd != nullptr && ::IsWindow(hwnd);
}

bool Win32WindowSystem::SendMessageTimeout(WindowHandle window, const WindowMessage& message,
                                           std::chrono::milliseconds timeout, LResult* result) {
  HWND hwnd = ToHwnd(window);
  if (hwnd == nullptr || !::IsWindow(hwnd)) return Fail(kErrorInvalidWindowHandle);
  LPARAM lParam = message.lParam;
  COPYDATASTRUCT data{};
  if (message.message == WM_COPYDATA) {
    if (message.copyData == nullptr || message.copyData->cbData > kMaxCopyDataBytes) {
      return Fail(kErrorInvalidParameter);
    }
    data.dwData = message.copyData->dwData;
    data.cbData = message.copyData->cbData;
    data.lpData = const_cast<void*>(message.copyData->lpData);
    lParam = reinterpret_cast<LPARAM>(&data);
  }
  // SendMessageTimeoutA also without a bound (INFINITE), rather than
  // SendMessageA, because only it tells a failure from a result of 0.
  // While it waits, the thread handles what is sent to its own windows.
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutA(hwnd, message.message, message.wParam, lParam, SMTO_NORMAL,
                            WaitMilliseconds(timeout), &answer) == 0) {
    return Fail(SendFailure(hwnd, ::GetLastError()));
  }
  if (result != nullptr) *result = static_cast<LResult>(answer);
  return true;
}

bool Win32WindowSystem::PostMessage(WindowHandle window, uint32_t message, WParam wParam, LParam lParam) {
  HWND hwnd = ToHwnd(window);
  // A null or broadcast HWND would post to the thread or to every window.
  if (hwnd == nullptr || !::IsWindow(hwnd)) return Fail(kErrorInvalidWindowHandle);
  if (message == WM_COPYDATA) return Fail(kErrorInvalidParameter);
  if (!::PostMessageA(hwnd, message, wParam, lParam)) return Fail(::GetLastError());
  return true;
}

bool Win32WindowSystem::SetTimer(WindowHandle window, uintptr_t id, std::chrono::milliseconds period) {
  HWND hwnd = ToHwnd(window);
  const UINT ms = static_cast<UINT>(std::clamp<int64_t>(period.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
  std::unique_lock<std::mutex> guard(lock_);
  auto found = windows_.find(hwnd);
  if (found == windows_.end()) return Fail(kErrorInvalidWindowHandle);
  found->second.timers[id] = ms;
  if (found->second.thread != ::GetCurrentThreadId()) return QueueTimerChange(hwnd, found->second, id);
  guard.unlock();
  ApplyPendingTimers(hwnd);  // the changes of other threads came first
  if (::SetTimer(hwnd, id, ms, nullptr) == 0) {
    const DWORD error = ::GetLastError();
    guard.lock();
    found = windows_.find(hwnd);
    if (found != windows_.end()) found->second.timers.erase(id);
    return Fail(error);
  }
  return true;
}

bool Win32WindowSystem::KillTimer(WindowHandle window, uintptr_t id) {
  HWND hwnd = ToHwnd(window);
  std::unique_lock<std::mutex> guard(lock_);
  auto found = windows_.find(hwnd);
  if (found == windows_.end()) return Fail(kErrorInvalidWindowHandle);
  if (found->second.timers.erase(id) == 0) return Fail(kErrorInvalidParameter);
  if (found->second.thread != ::GetCurrentThreadId()) {
    // Without the change reaching the window's thread (it is being
    // destroyed) the timer is held back all the same.
    QueueTimerChange(hwnd, found->second, id);
    return true;
  }
  guard.unlock();
  ApplyPendingTimers(hwnd);
  ::KillTimer(hwnd, id);
  return true;
}

bool Win32WindowSystem::QueueTimerChange(HWND window, Window& entry, uintptr_t id) {
  const bool first = entry.pendingTimers.empty();
  entry.pendingTimers.push_back(id);
  if (first && !::PostMessageA(window, timerMessage_, 0, 0)) {
    const DWORD error = ::GetLastError();
    entry.pendingTimers.pop_back();
    return Fail(error);
  }
  return true;
}

void Win32WindowSystem::ApplyPendingTimers(HWND window) {
  std::vector<std::pair<uintptr_t, UINT>> changes;  // period 0: stopped
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = windows_.find(window);
    if (found == windows_.end()) return;
    for (uintptr_t id : found->second.pendingTimers) {
      auto timer = found->second.timers.find(id);
      changes.emplace_back(id, timer == found->second.timers.end() ? 0 : timer->second);
    }
    found->second.pendingTimers.clear();
  }
  for (const auto& [id, period] : changes) {
    if (period == 0) {
      ::KillTimer(window, id);
    } else if (::SetTimer(window, id, period, nullptr) == 0) {
      std::lock_guard<std::mutex> guard(lock_);
      auto found = windows_.find(window);
      if (found != windows_.end()) found->second.timers.erase(id);
    }
  }
}

bool Win32WindowSystem::TimerRuns(HWND window, uintptr_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto found = windows_.find(window);
  return found != windows_.end() && found->second.timers.count(id) != 0;
}

void Win32WindowSystem::Forget(HWND window) {
  ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  std::lock_guard<std::mutex> guard(lock_);
  windows_.erase(window);
}

bool Win32WindowSystem::PumpMessages(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline =
      timeout == kInfinite ? Clock::time_point::max() : Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  for (;;) {
    const DWORD wait = RemainingMilliseconds(deadline);
    ::MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    const uint64_t callsBefore = procedureCalls;
    const DWORD start = ::GetTickCount();
    bool dispatched = false;
    MSG message;
    // What is ready now; a message that comes in the meantime (a timer that
    // expires again while its handler runs) waits for the next pump.
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return dispatched || procedureCalls != callsBefore;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
      dispatched = true;
      if (static_cast<LONG>(message.time - start) > 0) break;
    }
    if (dispatched || procedureCalls != callsBefore) return true;
    if (wait == 0) return false;
  }
}

}  // namespace zeltrano
