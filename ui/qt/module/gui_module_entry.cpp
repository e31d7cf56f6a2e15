// The entry of the loadable drawing module (zeltrano-gui.so).

#include "ui/gui_module.h"
#include "ui/qt/qt_gui.h"

extern "C" __attribute__((visibility("default"))) zeltrano::GuiModule* ZeltranoGuiModule() {
  return &zeltrano::QtGui();
}
