#pragma once

// COM devices on Linux ttys, and the calls through which they reach a
// tty's driver. Tests put a driver of their own in between (one that
// rounds a rate to the nearest it has, as a UART's divisor does) to see
// what a device leaves behind when the driver will not take a setting.
// Include this header instead of <termios.h>: the two clash.

#include <memory>

#include "platform/comm/comm_device.h"
#include "platform/comm/posix/dcb_termios.h"

namespace zeltrano {

// The driver of a tty: its line settings and its modem-control lines.
// Each call is one ioctl; false with errno set when it fails.
class TtyDriver {
 public:
  virtual ~TtyDriver() = default;

  // TCGETS2: the settings the driver holds now.
  virtual bool GetSettings(int fd, termios2* settings);

  // TCSETS2. A driver may take a value of its own in place of one that
  // it cannot keep (the nearest rate it has) and still succeed;
  // GetSettings reports what it took.
  virtual bool SetSettings(int fd, const termios2& settings);

  // TIOCMBIS (`raise`) or TIOCMBIC of `lines` (TIOCM_DTR, TIOCM_RTS).
  virtual bool SetModemLines(int fd, int lines, bool raise);

  // The kernel's own.
  static TtyDriver& Kernel();
};

// COM devices on the ttys of this machine, reached through `driver`,
// which must outlive the opener and every device it opened.
// CommPorts::Default() is this opener on TtyDriver::Kernel().
std::unique_ptr<CommPorts> NewTtyCommPorts(TtyDriver& driver);

}  // namespace zeltrano
