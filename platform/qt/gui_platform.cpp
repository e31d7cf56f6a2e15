#include "platform/gui_platform.h"

#include <QString>
#include <QtGlobal>
#include <cstdlib>

namespace zeltrano {
namespace {

QtMessageHandler defaultHandler = nullptr;

// Two notices of Qt that say nothing to a user of this system: the
// offscreen platform cannot pass size hints to a window manager it does
// not have, and a service has no desktop session folder.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("propagateSizeHints")) ||
      message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
    return;
  }
  if (defaultHandler != nullptr) defaultHandler(type, context, message);
}

}  // namespace

void ChooseGuiPlatform() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  if (defaultHandler == nullptr) defaultHandler = qInstallMessageHandler(QuietHandler);
}

}  // namespace zeltrano
