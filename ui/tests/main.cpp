// The window and dialog tests run with a Qt application on the main thread,
// as the program with a display does; without a display it uses the
// offscreen platform.

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdlib>

#include "ui/qt/qt_gui.h"

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
  QApplication app(argc, argv);
  zeltrano::QtGui().Start();
  zeltrano::UseGui(&zeltrano::QtGui());
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
