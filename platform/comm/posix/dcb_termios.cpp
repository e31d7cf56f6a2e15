/*
 * Computes termios2 values without touching a port: reading the current settings and applying the
 * new ones is left to the caller. A DCB is checked field by field first, then laid over the raw
 * form of the current settings, and the result is written only once everything has passed. The
 * mask of line flags serves both the clearing of old bits and the later comparison with what the
 * driver reports, so the two cover the same bits.
 */
#include "platform/comm/posix/dcb_termios.h"

namespace zeltrano {
namespace {

struct StandardRate {
  uint32_t rate;
  tcflag_t code;
};

constexpr StandardRate kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

tcflag_t RateCode(uint32_t rate) {
  for (const StandardRate& standard : kStandardRates) {
    if (standard.rate == rate) return standard.code;
  }
  // BOTHER makes the kernel take the rate from the speed fields: 14400 is not in the table, so the
  // number in c_ospeed counts.
  return BOTHER;
}

constexpr tcflag_t kLineFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

}  // namespace

termios2 RawTermios(const termios2& current) {
  termios2 t = current;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                      IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL |
                                      ECHOPRT | ECHOKE | IEXTEN | TOSTOP);
  // DTR is the port object's to drive (EscapeCommFunction), not the last
  // close's.
  t.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

bool TermiosFromDcb(const Dcb& dcb, const termios2& current, termios2* result) {
  if (dcb.BaudRate == 0) return false;
  tcflag_t size;
  switch (dcb.ByteSize) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  tcflag_t parity;
  switch (dcb.Parity) {
    case NOPARITY: parity = 0; break;
    case ODDPARITY: parity = PARENB | PARODD; break;
    case EVENPARITY: parity = PARENB; break;
    // With CMSPAR the parity bit is constant and PARODD picks its value: set for mark (1), clear
    // for space (0).
    case MARKPARITY: parity = PARENB | PARODD | CMSPAR; break;
    case SPACEPARITY: parity = PARENB | CMSPAR; break;
    default: return false;
  }
  if (dcb.StopBits > TWOSTOPBITS) return false;
  // One and a half stop bits are what the hardware sends for "two" when
  // the byte has five bits.
  tcflag_t stop = dcb.StopBits == ONESTOPBIT ? 0 : CSTOPB;

  termios2 t = RawTermios(current);
  if ((dcb.flags & Dcb::kParity) != 0 && dcb.Parity != NOPARITY) t.c_iflag |= INPCK;
  if ((dcb.flags & Dcb::kOutX) != 0) t.c_iflag |= IXON;
  if ((dcb.flags & Dcb::kInX) != 0) t.c_iflag |= IXOFF;
  // Old bits must go before the new ones are ORed in: CS5 is zero, so a CS8 left from `current`
  // would survive a request for five bits.
  t.c_cflag &= ~static_cast<tcflag_t>(kLineFlags | CBAUD | CIBAUD | CRTSCTS);
  t.c_cflag |= size | parity | stop | RateCode(dcb.BaudRate);
  if ((dcb.flags & Dcb::kOutxCtsFlow) != 0 || dcb.RtsControl() == RTS_CONTROL_HANDSHAKE) {
    t.c_cflag |= CRTSCTS;
  }
  t.c_ispeed = dcb.BaudRate;
  t.c_ospeed = dcb.BaudRate;
  // A zero character keeps the one `current` had.
  if (dcb.XonChar != 0) t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  if (dcb.XoffChar != 0) t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
  *result = t;
  return true;
}

bool TermiosLineSettingsTaken(const termios2& asked, const termios2& reported) {
  // Flow control is not compared, so a dropped CRTSCTS still counts as taken.
  return asked.c_ospeed == reported.c_ospeed &&
         (asked.c_cflag & kLineFlags) == (reported.c_cflag & kLineFlags);
}

}  // namespace zeltrano
