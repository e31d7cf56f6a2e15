#pragma once

// The terminal form of the settings: the four fields of the settings
// dialog asked one after the other on a line-oriented terminal, with the
// dialog's validation and texts, for a process that has no display.

#include <optional>
#include <string>
#include <string_view>

#include "service/service_settings.h"

namespace zeltrano {

// A line-oriented conversation partner. Texts are CP1252 both ways.
class TerminalLines {
 public:
  virtual ~TerminalLines() = default;

  // Writes `text` as it is; it carries its own line ends.
  virtual void Write(std::string_view text) = 0;

  // The next line of input without its line end (LF, or CR LF); none at
  // the end of input.
  virtual std::optional<std::string> ReadLine() = 0;
};

// Runs the form: the COM port, the baud rate chosen from the dialog's seven
// rates (by list number 1 to 7 or by the rate), the time-sync and data-log
// flags, then OK or "Abbrechen". Each prompt shows the current value in
// brackets, which an empty answer keeps. A refused port shows the dialog's
// refusal and asks for the port again before any later field; a refused
// answer elsewhere shows a hint and asks again. Returns 1 after OK, with
// `settings` holding the values entered (flags as 0 or 1), or 2 after
// "Abbrechen" or at the end of input, with `settings` unchanged.
int RunSettingsTerminalForm(TerminalLines& terminal, ServiceSettings& settings);

}  // namespace zeltrano
