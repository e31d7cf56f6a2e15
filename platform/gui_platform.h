#pragma once

namespace zeltrano {

// Chooses Qt's platform before the application object is made: without a
// display (neither DISPLAY nor WAYLAND_DISPLAY set) the offscreen platform,
// whose windows exist and answer but nobody sees them, as with a service's
// window on a desktop that nobody watches. A platform named in
// QT_QPA_PLATFORM stands.
void ChooseGuiPlatform();

}  // namespace zeltrano
