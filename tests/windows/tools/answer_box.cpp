// answer-box: answers a message box of another program as a user would.
//
//   answer-box [SECONDS]
//
// Waits up to SECONDS (default 20) for a visible message box (a top-level
// window of the dialog class #32770), prints its caption and the texts of
// its static controls, one per line, and presses its OK button with a
// click. Exit status 0 once pressed, 1 when no box came in time.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::string WindowText(HWND window) {
  std::string text(static_cast<size_t>(::GetWindowTextLengthA(window)) + 1, '\0');
  int length = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return text;
}

std::string ClassName(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
  if (ClassName(child) == "Static") {
    std::string text = WindowText(child);
    if (!text.empty()) std::printf("%s\n", text.c_str());
  }
  return TRUE;
}

BOOL CALLBACK FindButton(HWND child, LPARAM found) {
  if (ClassName(child) != "Button") return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  HWND box = nullptr;
  while (box == nullptr) {
    HWND window = ::FindWindowA("#32770", nullptr);
    if (window != nullptr && ::IsWindowVisible(window)) {
      box = window;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      std::fprintf(stderr, "answer-box: no message box within %g s\n", seconds);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("%s\n", WindowText(box).c_str());
  ::EnumChildWindows(box, PrintStatic, 0);
  std::fflush(stdout);
  HWND ok = ::GetDlgItem(box, IDOK);
  if (ok == nullptr) ::EnumChildWindows(box, FindButton, reinterpret_cast<LPARAM>(&ok));
  if (ok == nullptr) {
    std::fprintf(stderr, "answer-box: the box has no button\n");
    return 1;
  }
  ::PostMessageA(ok, BM_CLICK, 0, 0);
  return 0;
}
