#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "service/service_settings.h"
#include "ui/message_box.h"
#include "ui/status_window_face.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// What draws, in one piece that a process takes on only when something is
// to be drawn: a display's windows, the settings dialog, the status
// window's picture. Without it a process needs neither Qt nor its
// megabytes. Main thread only.
class GuiModule {
 public:
  virtual ~GuiModule() = default;

  // Makes the application of the drawing (once): on the display when one
  // can be opened, otherwise on a platform without one, where windows
  // draw only for pictures. The main thread's windows and timers are
  // served by its event loop from then on.
  virtual void Start() = 0;

  // Ends the application that Start made, once every window of the
  // drawing is gone.
  virtual void Stop() = 0;

  // True when someone can see what is drawn (see ui/display.h).
  virtual bool DisplayAvailable() = 0;

  // ShowMessageBoxWindow (message_box_window.h).
  virtual bool ShowMessageBox(std::string_view text, MessageBoxIcon icon, const std::string& caption) = 0;

  // RunSettingsDialog (settings_dialog.h).
  virtual int RunSettingsDialog(ServiceSettings& settings) = 0;

  // A drawn face of the status window (status_window_face.h).
  virtual std::unique_ptr<StatusWindowFace> NewStatusWindowFace(StatusWindowHost& host,
                                                                StatusWindowFace::Lines lines) = 0;
};

// The name under which a loadable drawing module hands out its GuiModule:
// extern "C" GuiModule* ZeltranoGuiModule().
inline constexpr char kGuiModuleEntry[] = "ZeltranoGuiModule";

// The drawing in use; null until UseGui or LoadGui.
GuiModule* CurrentGui();

// Makes `gui` the drawing in use, for programs that link it in.
void UseGui(GuiModule* gui);

// The drawing in use, loaded from the module beside the executable (or
// where it is installed) and started when none is in use yet; null when
// it cannot be loaded.
GuiModule* LoadGui();

// True when the surroundings name a display to draw on (DISPLAY,
// WAYLAND_DISPLAY, or a Qt platform other than one without a display).
bool DisplayNamed();

}  // namespace zeltrano
