#pragma once

#include <memory>

#include "ui/status_window_face.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The status window's face on Windows. Show restyles the window system's
// window (title bar, system menu, minimise box; no sizing border, no
// maximise box, the system menu's close command disabled), gives it the
// caption, the menu 128 and the icon 128 of the application's resources,
// sizes it and subclasses it: the face paints the client area (the window
// colour, the five lines in the default GUI font with TextOutA, CP1252 as
// the ANSI code page) and routes the menu's two commands to `host`;
// everything else goes to the window's own procedure. Close undoes the
// subclass, hides the window, removes the menu and ends the message loop
// with exit code 0; the window itself stays the window system's to
// destroy.
std::unique_ptr<StatusWindowFace> NewWin32StatusWindowFace(StatusWindowHost& host,
                                                           StatusWindowFace::Lines lines);

}  // namespace zeltrano
