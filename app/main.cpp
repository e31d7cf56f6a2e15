// The Zeltrano executable: the service itself, and its own installer,
// remover and settings editor, chosen by a word on the command line.

#include <QApplication>

#include "app/zeltrano_app.h"
#include "platform/windows/gui_platform.h"

int main(int argc, char** argv) {
  zeltrano::ChooseGuiPlatform();
  QApplication qt(argc, argv);
  int result = 0;
  {
    zeltrano::CZeltranoApp app;
    if (app.InitInstance(argc, argv)) app.Run();
    result = app.ExitInstance();
  }
  return result;
}
