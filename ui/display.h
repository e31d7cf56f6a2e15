#pragma once

namespace zeltrano {

// True when a Qt widget application runs on a platform that someone can
// see. False without an application, and on the offscreen platform that a
// process without a display uses: its windows exist and answer, but nobody
// sees them. Main thread only.
bool DisplayAvailable();

}  // namespace zeltrano
