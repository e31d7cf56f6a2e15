/*
 * Loads the application's icon from the executable in the size Windows uses for the requested
 * kind; a value other than ICON_BIG gets the small size.
 */
#include "ui/win32/win32_resources.h"

namespace zeltrano {

HICON LoadApplicationIcon(WPARAM iconSize) {
  const bool big = iconSize == ICON_BIG;
  return static_cast<HICON>(::LoadImageA(::GetModuleHandleA(nullptr),
                                         MAKEINTRESOURCEA(kApplicationIconId), IMAGE_ICON,
                                         ::GetSystemMetrics(big ? SM_CXICON : SM_CXSMICON),
                                         ::GetSystemMetrics(big ? SM_CYICON : SM_CYSMICON),
                                         LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace zeltrano
