#pragma once

// Drives the modal windows of the main thread from a second thread, as a
// person would: finds them by class and caption, reads their controls and
// presses their buttons with posted clicks, so that the main thread's
// modal loop handles everything as it comes.

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

namespace zeltrano::testing {

inline constexpr char kDialogClass[] = "#32770";
inline constexpr std::chrono::seconds kWindowWait{20};

// The visible top-level window of `className` and `caption`, as soon as it
// is there; null when none comes within kWindowWait.
inline HWND WaitForWindow(const char* className, const std::string& caption) {
  const auto deadline = std::chrono::steady_clock::now() + kWindowWait;
  while (std::chrono::steady_clock::now() < deadline) {
    HWND window = ::FindWindowA(className, caption.c_str());
    if (window != nullptr && ::IsWindowVisible(window)) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

// Waits until `condition` holds; false when it does not within `limit`.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = kWindowWait) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Waits until `window` has gone; false when it stays kWindowWait.
inline bool WaitForWindowGone(HWND window) {
  return WaitFor([window] { return !::IsWindow(window); });
}

inline std::string WindowText(HWND window) {
  std::string text(static_cast<size_t>(::GetWindowTextLengthA(window)) + 1, '\0');
  int length = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return text;
}

inline std::string ClassName(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// Presses the button `id` of `dialog` without waiting for what follows.
inline void Press(HWND dialog, int id) { ::PostMessageA(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The window that has the keyboard focus in the thread of `window`.
inline HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

}  // namespace zeltrano::testing
