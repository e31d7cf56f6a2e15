/*
 * Gives a plain system beep through MessageBeep, using one shared object made on the first Default
 * call.
 */
#include "platform/windows/beeper.h"

#include "platform/base/win32/windows_api.h"

namespace zeltrano {
namespace {

class MessageBeeper final : public Beeper {
 public:
  void Beep() override { ::MessageBeep(0xFFFFFFFF); }
};

}  // namespace

Beeper& Beeper::Default() {
  static MessageBeeper beeper;
  return beeper;
}

}  // namespace zeltrano
