#pragma once

namespace zeltrano {

// The simple beep (MessageBeep with 0xFFFFFFFF).
class Beeper {
 public:
  virtual ~Beeper() = default;
  virtual void Beep() = 0;

  // Writes the BEL byte (7) to standard error.
  static Beeper& Default();
};

}  // namespace zeltrano
