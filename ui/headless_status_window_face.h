#pragma once

#include <memory>

#include "ui/status_window_face.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The status window where no display shows it: the main thread runs its
// own loop (main_loop.h), the refresh timer stays idle, and only a picture
// takes on the drawing (LoadGui), drawing the lines of its moment on a
// window that nobody sees.
std::unique_ptr<StatusWindowFace> NewHeadlessStatusWindowFace(StatusWindowHost& host,
                                                              StatusWindowFace::Lines lines);

}  // namespace zeltrano
