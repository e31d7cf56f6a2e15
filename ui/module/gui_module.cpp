/*
 * Holds the one GuiModule pointer that the process draws through. StartDrawing loads the module
 * where the environment names a display; UseGui sets the pointer directly, and LoadGui then
 * returns that module without loading. StopDrawing stops the module but leaves the pointer set.
 */
#include "ui/gui_module.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/loadable_module.h"
#include "platform/files/paths.h"
#include "ui/display.h"

namespace zeltrano {
namespace {

GuiModule* current = nullptr;

// Where the drawing module lies: beside the executable (a build folder),
// else, for an installed service, in the module folder below its prefix,
// since the program folder (/usr/sbin) holds programs only.
void* LoadGuiEntry(std::string* error) {
  void* entry = LoadModuleSymbol(ProgramFolder() + "/zeltrano-gui.so", kGuiModuleEntry, error);
#ifdef ZELTRANO_MODULE_DIR
  if (entry == nullptr) {
    std::string installedError;
    entry = LoadModuleSymbol(ZELTRANO_MODULE_DIR "/zeltrano-gui.so", kGuiModuleEntry, &installedError);
    // Both reasons are kept, so the message tells why each folder failed.
    if (entry == nullptr) *error += "; " + installedError;
  }
#endif
  return entry;
}

bool Named(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

GuiModule* CurrentGui() { return current; }

void UseGui(GuiModule* gui) { current = gui; }

GuiModule* LoadGui() {
  if (current != nullptr) return current;
  static bool tried = false;
  if (tried) return nullptr;
  // Set before the attempt, so a failed load is final: later calls return null without searching
  // or printing again.
  tried = true;
  std::string error;
  void* entry = LoadGuiEntry(&error);
  if (entry == nullptr) {
    std::fprintf(stderr, "The drawing module could not be loaded: %s\n", error.c_str());
    return nullptr;
  }
  GuiModule* gui = reinterpret_cast<GuiModule* (*)()>(entry)();
  if (gui == nullptr) return nullptr;
  // Started before it is published, so CurrentGui does not hand out a loaded module whose Start
  // has not run.
  gui->Start();
  current = gui;
  return current;
}

void StartDrawing() {
  if (DisplayNamed()) LoadGui();
}

void StopDrawing() {
  if (current != nullptr) current->Stop();
}

bool DisplayNamed() {
  // Either variable settles the answer before QT_QPA_PLATFORM is read; this test decides about
  // loading, while the module's DisplayAvailable judges the platform in use.
  if (Named("DISPLAY") || Named("WAYLAND_DISPLAY")) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform == nullptr || *platform == '\0') return false;
  std::string_view name = platform;
  // Options after a colon are cut off: "minimal:enable_fonts" compares as "minimal". Without a
  // colon, find gives npos and the whole name is compared.
  return name.substr(0, name.find(':')) != "offscreen" && name.substr(0, name.find(':')) != "minimal";
}

}  // namespace zeltrano
