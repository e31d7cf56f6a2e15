// The drawing of the Windows build: Win32's own, always at hand.

#include "ui/display.h"
#include "ui/status_window_face.h"
#include "ui/win32/win32_status_window_face.h"

namespace zeltrano {

bool DisplayAvailable() { return true; }

void StartDrawing() {}

void StopDrawing() {}

std::unique_ptr<StatusWindowFace> NewStatusWindowFace(StatusWindowHost& host, StatusWindowFace::Lines lines) {
  return NewWin32StatusWindowFace(host, std::move(lines));
}

}  // namespace zeltrano
