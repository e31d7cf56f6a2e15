// The integration tests run with a Qt application on the main thread, as
// the service does, so that main-thread timers and windows work.

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "platform/windows/gui_platform.h"
#include "ui/qt/qt_gui.h"

int main(int argc, char** argv) {
  zeltrano::ChooseGuiPlatform();
  QApplication app(argc, argv);
  zeltrano::QtGui().Start();
  zeltrano::UseGui(&zeltrano::QtGui());
  std::setlocale(LC_ALL, "");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
