/*
 * Sends the bell byte straight to the descriptor, past stdio's buffer, and ignores a failed write.
 */
#include "platform/windows/beeper.h"

#include <unistd.h>

namespace zeltrano {
namespace {

class BellBeeper final : public Beeper {
 public:
  void Beep() override {
    const char bell = 7;
    [[maybe_unused]] ssize_t written = write(STDERR_FILENO, &bell, 1);
  }
};

}  // namespace

Beeper& Beeper::Default() {
  static BellBeeper beeper;
  return beeper;
}

}  // namespace zeltrano
