#pragma once

#include <string>
#include <string_view>

#include "ui/message_box.h"

namespace zeltrano {

// The platform's message box: `text` (CP1252) with an OK button and
// `icon`, titled `caption`, modal over the active window. Returns once it
// is answered; false when nobody could see it (no display), without
// waiting. Main thread only.
bool ShowMessageBoxWindow(std::string_view text, MessageBoxIcon icon, const std::string& caption);

}  // namespace zeltrano
