#pragma once

namespace zeltrano {

// True when the drawing (gui_module.h) runs on a display that someone can
// see. False without it, and where it runs without a display: its windows
// exist and answer, but nobody sees them. Main thread only.
bool DisplayAvailable();

}  // namespace zeltrano
