// The Zeltrano executable: the service itself, and its own installer,
// remover and settings editor, chosen by a word on the command line.

#include "app/zeltrano_app.h"
#include "platform/console/console_streams.h"
#include "ui/display.h"

int main(int argc, char** argv) {
  // A windowed program on Windows: its lines reach the console it was
  // started from.
  zeltrano::UseParentConsole();
  zeltrano::StartDrawing();
  int result = 0;
  {
    zeltrano::CZeltranoApp app;
    if (app.InitInstance(argc, argv)) app.Run();
    result = app.ExitInstance();
  }
  zeltrano::StopDrawing();
  return result;
}
