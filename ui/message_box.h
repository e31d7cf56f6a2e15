#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zeltrano {

// The icon of a message box: kWarning for the texts shown with an OK
// button (MB_OK), kInformation for the usage text.
enum class MessageBoxIcon { kWarning, kInformation };

// The answer of a message box with an OK button (IDOK).
inline constexpr int kIdOkAnswer = 1;

// Shows `text` (CP1252) in a modal message box with an OK button and
// `icon`, captioned with the executable's file name without its extension,
// over the active modal window if there is one; returns IDOK once it is
// answered. Without a display (see DisplayAvailable), nobody could answer
// it: the text and a line feed go to standard output (information) or
// standard error (warning), and the box counts as answered with IDOK at
// once. Main thread only.
int ShowMessageBox(std::string_view text, MessageBoxIcon icon);

// The caption of every message box: the file name of the running
// executable without its extension ("zeltrano").
std::string MessageBoxCaption();

// Tests see which boxes were shown, with which texts and icons, by routing
// every ShowMessageBox to `handler`, whose answer ShowMessageBox returns;
// an empty handler restores the real boxes. Not for production code.
using MessageBoxHandler = std::function<int(std::string_view text, MessageBoxIcon icon)>;
void SetMessageBoxHandlerForTesting(MessageBoxHandler handler);

}  // namespace zeltrano
