#include "ui/settings_editor.h"

#include <cstdio>

#include "ui/display.h"
#include "ui/message_box.h"
#include "ui/settings_dialog.h"
#include "ui/settings_terminal.h"
#include "ui/terminal_io.h"

namespace zeltrano {

const char kNoWayToEditText[] =
    "The settings cannot be edited here: there is no display for the settings dialog "
    "and no terminal for its questions.\nNothing has been changed. Start the program "
    "with -EDIT on a desktop or from a terminal.";

int EditSettings(ServiceSettings& settings) {
  return EditSettings(settings, {DisplayAvailable(), kStandardInput, kStandardOutput});
}

int EditSettings(ServiceSettings& settings, const EditorSurroundings& surroundings) {
  if (surroundings.displayAvailable) {
    return RunSettingsDialog(settings);
  }
  if (IsTerminal(surroundings.inputFd, surroundings.outputFd)) {
    // The form writes to the descriptor itself, after anything buffered.
    std::fflush(stdout);
    FileDescriptorTerminal terminal(surroundings.inputFd, surroundings.outputFd);
    return RunSettingsTerminalForm(terminal, settings);
  }
  ShowMessageBox(kNoWayToEditText, MessageBoxIcon::kWarning);
  return kSettingsNotEditable;
}

}  // namespace zeltrano
