// The Zeltrano executable: the service itself, and its own installer,
// remover and settings editor, chosen by a word on the command line.

#include "app/zeltrano_app.h"
#include "ui/gui_module.h"

int main(int argc, char** argv) {
  // The drawing is taken on only where a display is named; without one
  // the process runs on its own loop, and a picture loads it then.
  if (zeltrano::DisplayNamed()) zeltrano::LoadGui();
  int result = 0;
  {
    zeltrano::CZeltranoApp app;
    if (app.InitInstance(argc, argv)) app.Run();
    result = app.ExitInstance();
  }
  return result;
}
