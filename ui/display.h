#pragma once

namespace zeltrano {

// True when the drawing (gui_module.h) runs on a display that someone can
// see. False without it, and where it runs without a display: its windows
// exist and answer, but nobody sees them. Main thread only.
bool DisplayAvailable();

// Takes on the drawing at start-up where a display can show it: where a
// display is named, the drawing module (gui_module.h); on Windows, whose
// desktop is always there, nothing needs doing. Main thread, first thing.
void StartDrawing();

// Ends what StartDrawing, or a picture, took on, once every window is gone:
// the last thing of main.
void StopDrawing();

}  // namespace zeltrano
