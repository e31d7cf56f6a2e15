// The drawing's entry points for the rest of the process: they reach the
// GuiModule in use, and do without one where nothing can be drawn.

#include "ui/display.h"
#include "ui/gui_module.h"
#include "ui/headless_status_window_face.h"
#include "ui/message_box_window.h"
#include "ui/settings_dialog.h"
#include "ui/settings_editor.h"

namespace zeltrano {

bool DisplayAvailable() {
  GuiModule* gui = CurrentGui();
  return gui != nullptr && gui->DisplayAvailable();
}

bool ShowMessageBoxWindow(std::string_view text, MessageBoxIcon icon, const std::string& caption) {
  return DisplayAvailable() && CurrentGui()->ShowMessageBox(text, icon, caption);
}

int RunSettingsDialog(ServiceSettings& settings) {
  GuiModule* gui = CurrentGui();
  return gui != nullptr ? gui->RunSettingsDialog(settings) : kSettingsUnchanged;
}

std::unique_ptr<StatusWindowFace> NewStatusWindowFace(StatusWindowHost& host, StatusWindowFace::Lines lines) {
  if (DisplayAvailable()) return CurrentGui()->NewStatusWindowFace(host, std::move(lines));
  return NewHeadlessStatusWindowFace(host, std::move(lines));
}

}  // namespace zeltrano
