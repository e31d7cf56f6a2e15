/*
 * Reports a visible display only when a QApplication exists and its platform is neither offscreen
 * nor minimal.
 */
#include "ui/display.h"

#include <QApplication>
#include <QGuiApplication>

namespace zeltrano {

bool DisplayAvailable() {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace zeltrano
