#include "platform/gui_platform.h"

#include <cstdlib>

namespace zeltrano {

void ChooseGuiPlatform() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  }
}

}  // namespace zeltrano
