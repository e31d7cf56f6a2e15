#include "platform/windows/gui_platform.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>

namespace zeltrano {
namespace {

QtMessageHandler defaultHandler = nullptr;
bool displayMayFail = false;

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Notices of Qt that say nothing to a user of this system: the offscreen
// platform cannot pass size hints to a window manager it does not have, a
// service has no desktop session folder, and a display that cannot be
// opened only means that the windows go offscreen.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (displayMayFail &&
      (message.startsWith(QLatin1String("could not connect to display")) ||
       message.startsWith(QLatin1String("Failed to create wl_display")) ||
       message.startsWith(QLatin1String("Could not load the Qt platform plugin")) ||
       message.startsWith(QLatin1String("Could not find the Qt platform plugin")))) {
    return;
  }
  if (defaultHandler != nullptr) defaultHandler(type, context, message);
}

}  // namespace

void ChooseGuiPlatform() {
  if (!IsSet("QT_QPA_PLATFORM")) {
    // Qt tries the platforms of the list in turn and takes the first that
    // starts.
    if (IsSet("WAYLAND_DISPLAY")) {
      setenv("QT_QPA_PLATFORM", IsSet("DISPLAY") ? "wayland;xcb;offscreen" : "wayland;offscreen", 1);
      displayMayFail = true;
    } else if (IsSet("DISPLAY")) {
      setenv("QT_QPA_PLATFORM", "xcb;offscreen", 1);
      displayMayFail = true;
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  if (defaultHandler == nullptr) defaultHandler = qInstallMessageHandler(QuietHandler);
}

}  // namespace zeltrano
