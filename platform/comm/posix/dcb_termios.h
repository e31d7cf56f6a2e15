#pragma once

// The translation of a DCB into the kernel's line settings. termios2 (not
// the C library's termios) carries any baud rate, so that rates without a
// Bnnn constant (14400, 56000, 128000, 256000) reach the driver as asked.
// Include this header instead of <termios.h>: the two clash.

#include <asm/termbits.h>

#include "platform/comm/comm_device.h"

namespace zeltrano {

// `current` in raw binary mode: no echo, no line editing, no signals, no
// translation of line ends in either direction, no parity check, no flow
// control by XON/XOFF, receiver on, modem-status lines ignored, reads that
// return as soon as one byte is there. The rate, byte size, parity and
// stop bits stay as they are.
termios2 RawTermios(const termios2& current);

// RawTermios(`current`) with the line settings of `dcb`: the given rate,
// byte size, parity and stop bits. Parity is checked on input when fParity
// is set and the parity is not NOPARITY; fOutX and fInX become XON/XOFF
// flow control, fOutxCtsFlow or RTS_CONTROL_HANDSHAKE RTS/CTS flow
// control. fBinary is not looked at: the result is always binary. False,
// leaving `result` alone, for a rate of 0, a byte size outside 5 to 8, a
// parity above SPACEPARITY or stop bits above TWOSTOPBITS.
bool TermiosFromDcb(const Dcb& dcb, const termios2& current, termios2* result);

// Whether the settings the driver reports back after a change keep what
// was asked: the rate, the byte size, the parity and the stop bits. A
// driver that cannot take a rate puts the nearest one it has.
bool TermiosLineSettingsTaken(const termios2& asked, const termios2& reported);

}  // namespace zeltrano
