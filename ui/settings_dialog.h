#pragma once

#include "service/service_settings.h"

namespace zeltrano {

// The platform's settings dialog, template 102, run modally over
// `settings`: kSettingsEdited (settings_editor.h) after OK with `settings`
// holding the values entered, kSettingsUnchanged after "Abbrechen", Escape
// or closing, with `settings` as it was. The refusals of the port number
// are shown and keep the dialog open, as ui/settings_rules.h says. Main
// thread only, with a display.
int RunSettingsDialog(ServiceSettings& settings);

}  // namespace zeltrano
