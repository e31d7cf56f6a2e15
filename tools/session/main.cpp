// zeltrano-session: the Zeltrano service's window protocol and status view
// on a user's desktop. A service's windows stay in session 0, which no
// user sees and where no desktop program finds them; this program, started
// in each user's session at logon, answers the location request 4858 on
// the user's desktop from the service's command pipe.
//
//   zeltrano-session            the window of class "GPS:RaRoridOved?",
//                               hidden, until the session ends
//   zeltrano-session -status    a window with the service's five status
//                               lines, until "Datei > Beenden"
//
// Where a window of that class is on the desktop already (the service's
// own, where its desktop is the user's, or another companion's), the first
// form makes none and ends at once with status 0. Exit status 1 when the
// window cannot be made, 2 for a wrong command line.

#include <cstring>
#include <memory>
#include <string>

#include "platform/windows/main_loop.h"
#include "platform/windows/window_system.h"
#include "service/command_pipe.h"
#include "tools/session/service_pipe.h"
#include "tools/session/session_host.h"
#include "tools/session/session_window.h"
#include "tools/session/status_view.h"
#include "tools/session/win32_session.h"
#include "ui/win32/win32_status_window_face.h"

namespace zeltrano {
namespace {

constexpr char kUsage[] =
    "Usage: zeltrano-session [-status]\n"
    "Without a word: answers the window message 4858 of Zeltrano's clients on this desktop\n"
    "from the service's command pipe, until the session ends.\n"
    "-status: shows the service's status lines, refreshed every 500 ms.";

bool IsWord(const char* arg, const char* word) {
  if (*arg == '-' || *arg == '/') ++arg;
  for (; *arg != '\0' && *word != '\0'; ++arg, ++word) {
    if ((*arg | 0x20) != *word) return false;
  }
  return *arg == '\0' && *word == '\0';
}

int RunCompanion() {
  WindowSystem& windows = WindowSystem::Default();
  SessionHost host([] { return AskServiceForPosition(kCommandPipeName); });
  SessionWindow procedure(windows, host, [] { QuitMainLoop(0); });
  if (!ClaimSessionCompanion()) return 0;
  WindowHandle window = 0;
  switch (StartSessionWindow(windows, procedure, &window)) {
    case SessionStart::kAnotherAnswers:
      return 0;
    case SessionStart::kFailed:
      return 1;
    case SessionStart::kAnswering:
      break;
  }
  EndWithSession(window, [&windows, window] {
    windows.DestroyWindow(window);
    QuitMainLoop(0);
  });
  return RunMainLoop();
}

int RunStatusView() {
  WindowSystem& windows = WindowSystem::Default();
  std::unique_ptr<StatusWindowFace> face;
  StatusView procedure(windows, [&face] { return face.get(); });
  const WindowHandle window = windows.CreateWindow(kStatusViewClass, procedure);
  if (window == 0) return 1;
  SessionHost host(nullptr);
  host.appExit = [&windows, window] { windows.PostMessage(window, kWmClose, 0, 0); };
  host.settingsCommand = [] {
    ShowSessionMessage("Die Einstellungen \xE4ndert ein Administrator mit \"zeltrano.exe -EDIT\".", false);
  };
  face = NewWin32StatusWindowFace(host, [] { return StatusViewLines(AskServiceForStatusLines(kCommandPipeName)); });
  EndWithSession(window, [&windows, window] { windows.PostMessage(window, kWmClose, 0, 0); });
  if (!face->Show(window)) return 1;
  windows.SetTimer(window, kStatusViewTimer, kStatusViewRefresh);
  return face->RunMessageLoop();
}

}  // namespace
}  // namespace zeltrano

int main(int argc, char** argv) {
  using namespace zeltrano;
  if (argc == 1) return RunCompanion();
  if (argc == 2 && IsWord(argv[1], "status")) return RunStatusView();
  const bool help = argc == 2 && (IsWord(argv[1], "help") || std::strcmp(argv[1], "/?") == 0);
  ShowSessionMessage(kUsage, !help);
  return help ? 0 : 2;
}
