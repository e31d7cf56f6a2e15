#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "platform/windows/window_system.h"
#include "ui/status_lines.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The visible side of the status window: its frame (caption, fixed outer
// size, the menu "&Datei", the icon), the five lines in its client area,
// and the main thread's message loop that serves it. CMainFrame holds one
// and keeps the window's behaviour (message 4858, the stop notice, the
// timers) to itself, so the same window answers clients whether someone
// sees it or not.
//
// Every call comes from the main thread, which made the window.
class StatusWindowFace {
 public:
  using Lines = std::function<std::array<std::string, kStatusLineCount>()>;

  virtual ~StatusWindowFace() = default;

  // Gives `window` (made by the window system under the status window's
  // class, owned by the calling thread) the status window's frame and
  // shows it: caption "Zeltrano", outer size 600 x 190, the menu "&Datei"
  // with "&Einstellungen" (command 32771, the host's OnSettingsCommand) and
  // "&Beenden" (57665, the host's OnAppExit), the application's icon. Each
  // paint draws the lines that `lines` returns then. False when the frame
  // cannot be made.
  virtual bool Show(WindowHandle window) = 0;

  // Timer 101: draws the lines again where someone can see them; where
  // nobody can, it composes them all the same and draws nothing.
  virtual void Redraw() = 0;

  // False when nobody can see the window, so that refreshes would draw
  // nothing: the window then leaves its refresh timer idle.
  virtual bool NeedsRefresh() { return true; }

  // The window's current image, menu bar and client area, as the bytes of
  // a PNG file; empty when it cannot be drawn.
  virtual std::string PngImage() = 0;

  // Serves the main thread's messages (the window's, the timers', input)
  // until Close.
  virtual int RunMessageLoop() = 0;

  // The window has ended: the frame goes, and RunMessageLoop returns.
  virtual void Close() = 0;
};

// The face of this process: drawn where a display shows it, otherwise one
// that draws only for a picture, on the main thread's own loop. `lines`
// gives the five lines of the moment.
std::unique_ptr<StatusWindowFace> NewStatusWindowFace(StatusWindowHost& host, StatusWindowFace::Lines lines);

}  // namespace zeltrano
