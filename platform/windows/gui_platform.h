#pragma once

namespace zeltrano {

// Chooses Qt's platform before the application object is made: without a
// display (neither DISPLAY nor WAYLAND_DISPLAY set) the offscreen platform,
// whose windows exist and answer but nobody sees them, as with a service's
// window on a desktop that nobody watches. With a display that cannot be
// opened (a stale DISPLAY, a server that is gone or refuses us) the windows
// fall back to the same offscreen form, whatever the action. A platform
// named in QT_QPA_PLATFORM stands.
void ChooseGuiPlatform();

}  // namespace zeltrano
