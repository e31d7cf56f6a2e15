#pragma once

#include "ui/gui_module.h"

namespace zeltrano {

// The drawing on Qt Widgets: what the loadable module hands out, and what
// programs that link Qt in name with UseGui.
GuiModule& QtGui();

}  // namespace zeltrano
