#pragma once

#include "service/service_settings.h"

namespace zeltrano {

// The answers of EditSettings.
inline constexpr int kSettingsEdited = 1;       // OK: `settings` holds the new values
inline constexpr int kSettingsUnchanged = 2;    // "Abbrechen": nothing changed
inline constexpr int kSettingsNotEditable = -1; // nobody to ask: nothing changed

// Lets the user edit `settings` in the way the process can reach a person:
// - with a display, in the settings dialog;
// - without one, but with standard input and output on a terminal, in the
//   terminal form with the dialog's fields, validation and texts;
// - with neither, it refuses: a warning message box (its text goes to
//   standard error without a display) says so.
// Returns kSettingsEdited after OK with `settings` updated, otherwise
// leaves `settings` as it was and returns kSettingsUnchanged ("Abbrechen",
// closing the dialog, the end of input) or kSettingsNotEditable (refused).
// Main thread.
int EditSettings(ServiceSettings& settings);

// The same with the surroundings named: whether a display is available
// and the descriptors that the terminal form would use.
struct EditorSurroundings {
  bool displayAvailable = false;
  int inputFd = 0;
  int outputFd = 1;
};
int EditSettings(ServiceSettings& settings, const EditorSurroundings& surroundings);

// The refusal's text (CP1252).
extern const char kNoWayToEditText[];

}  // namespace zeltrano
