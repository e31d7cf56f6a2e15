#pragma once

// The application's resources (zeltrano.rc) as the Win32 faces use them.

#include <windows.h>

namespace zeltrano {

// The application's icon, 32x32 and 16x16 in 16 colours.
inline constexpr int kApplicationIconId = 128;
// The status window's menu: "&Datei" with "&Einstellungen" (32771) and
// "&Beenden" (57665).
inline constexpr int kStatusMenuId = 128;
// The status window's caption, "Zeltrano".
inline constexpr int kCaptionStringId = 128;

// The application's icon at the system's size for large (ICON_BIG) or
// small (ICON_SMALL) icons; shared, never destroyed. Null when the
// executable lacks it.
HICON LoadApplicationIcon(WPARAM iconSize);

}  // namespace zeltrano
