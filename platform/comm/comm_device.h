#pragma once

// The serial (COM) device, in the shape of the Win32 communications
// functions: a device is opened by its COM port number, configured with a
// DCB, and read through a receive queue of the layer's own, so that the
// count of waiting bytes and the event-character event are exact.
//
// Every operation that can fail returns false and leaves the reason as a
// Win32 error code in GetLastError() (platform/base/win32_error.h).

#include <cstdint>
#include <memory>
#include <string>

namespace zeltrano {

// Comm events (SetCommMask, WaitCommEvent).
constexpr uint32_t EV_RXCHAR = 0x0001;  // a character was received
constexpr uint32_t EV_RXFLAG = 0x0002;  // the event character was received

// PurgeComm flags.
constexpr uint32_t PURGE_TXABORT = 0x0001;
constexpr uint32_t PURGE_RXABORT = 0x0002;
constexpr uint32_t PURGE_TXCLEAR = 0x0004;
constexpr uint32_t PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction functions.
constexpr uint32_t SETRTS = 3;
constexpr uint32_t CLRRTS = 4;
constexpr uint32_t SETDTR = 5;
constexpr uint32_t CLRDTR = 6;

// Line error flags of ClearCommError.
constexpr uint32_t CE_RXOVER = 0x0001;
constexpr uint32_t CE_OVERRUN = 0x0002;
constexpr uint32_t CE_RXPARITY = 0x0004;
constexpr uint32_t CE_FRAME = 0x0008;
constexpr uint32_t CE_BREAK = 0x0010;

// DCB modem-control line settings (fDtrControl, fRtsControl).
constexpr uint32_t DTR_CONTROL_DISABLE = 0;
constexpr uint32_t DTR_CONTROL_ENABLE = 1;
constexpr uint32_t DTR_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_DISABLE = 0;
constexpr uint32_t RTS_CONTROL_ENABLE = 1;
constexpr uint32_t RTS_CONTROL_HANDSHAKE = 2;
constexpr uint32_t RTS_CONTROL_TOGGLE = 3;

// DCB parity and stop-bit values.
constexpr uint8_t NOPARITY = 0;
constexpr uint8_t ODDPARITY = 1;
constexpr uint8_t EVENPARITY = 2;
constexpr uint8_t MARKPARITY = 3;
constexpr uint8_t SPACEPARITY = 4;
constexpr uint8_t ONESTOPBIT = 0;
constexpr uint8_t ONE5STOPBITS = 1;
constexpr uint8_t TWOSTOPBITS = 2;

// The device configuration, member for member as Win32's DCB (28 bytes).
// `flags` holds the DCB's bit fields: bit 0 fBinary, bit 1 fParity, bit 2
// fOutxCtsFlow, bit 3 fOutxDsrFlow, bits 4-5 fDtrControl, bit 6
// fDsrSensitivity, bit 7 fTXContinueOnXoff, bit 8 fOutX, bit 9 fInX, bit 10
// fErrorChar, bit 11 fNull, bits 12-13 fRtsControl, bit 14 fAbortOnError.
struct Dcb {
  static constexpr uint32_t kBinary = 1u << 0;
  static constexpr uint32_t kParity = 1u << 1;
  static constexpr uint32_t kOutxCtsFlow = 1u << 2;
  static constexpr uint32_t kOutX = 1u << 8;
  static constexpr uint32_t kInX = 1u << 9;
  static constexpr uint32_t kAbortOnError = 1u << 14;
  static constexpr unsigned kDtrControlShift = 4;
  static constexpr unsigned kRtsControlShift = 12;

  // fDtrControl and fRtsControl: DTR_CONTROL_* and RTS_CONTROL_*.
  uint32_t DtrControl() const { return (flags >> kDtrControlShift) & 3u; }
  uint32_t RtsControl() const { return (flags >> kRtsControlShift) & 3u; }

  uint32_t DCBlength = sizeof(Dcb);
  uint32_t BaudRate = 0;
  uint32_t flags = 0;
  uint16_t wReserved = 0;
  uint16_t XonLim = 0;
  uint16_t XoffLim = 0;
  uint8_t ByteSize = 0;
  uint8_t Parity = 0;
  uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  uint16_t wReserved1 = 0;

  friend bool operator==(const Dcb&, const Dcb&) = default;
};
static_assert(sizeof(Dcb) == 28);

// COMMTIMEOUTS, in milliseconds.
struct CommTimeouts {
  uint32_t ReadIntervalTimeout = 0;
  uint32_t ReadTotalTimeoutMultiplier = 0;
  uint32_t ReadTotalTimeoutConstant = 0;
  uint32_t WriteTotalTimeoutMultiplier = 0;
  uint32_t WriteTotalTimeoutConstant = 0;

  friend bool operator==(const CommTimeouts&, const CommTimeouts&) = default;
};

// COMSTAT: what ClearCommError reports besides the error flags.
struct ComStat {
  uint32_t cbInQue = 0;   // bytes waiting in the receive queue
  uint32_t cbOutQue = 0;  // bytes waiting to be sent
};

// The event of an overlapped operation (CreateEventA: manual reset, not
// signalled, unnamed). The device sets it when an operation completes.
class OverlappedEvent {
 public:
  virtual ~OverlappedEvent() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  virtual bool IsSet() const = 0;
};

// OVERLAPPED: the record of one overlapped read. `internal` holds the
// operation's Win32 status while it runs and after it ended, `internalHigh`
// the count of bytes it transferred.
struct Overlapped {
  uint32_t internal = 0;
  uint32_t internalHigh = 0;
  std::unique_ptr<OverlappedEvent> event;
};

// One open COM device (the handle of CreateFileA on "\\.\COMn"). Closing
// the handle is destroying the object. WaitCommEvent may run on one thread
// while SetCommMask runs on another; any other pair of calls must not
// overlap.
class CommDevice {
 public:
  virtual ~CommDevice() = default;

  // SetupComm: the sizes of the receive and transmit queues.
  virtual bool SetupComm(uint32_t inQueue, uint32_t outQueue) = 0;

  // PurgeComm: PURGE_RXCLEAR empties the receive queue and the device's
  // input, PURGE_TXCLEAR drops unsent output; the aborts end pending
  // operations.
  virtual bool Purge(uint32_t flags) = 0;

  // SetCommMask: the events that WaitCommEvent waits for. Events seen
  // before are forgotten, and a wait in progress returns at once with no
  // events.
  virtual bool SetCommMask(uint32_t mask) = 0;

  // SetCommState: line settings from `dcb`, and DTR and RTS as its
  // fDtrControl and fRtsControl say (disabled: dropped; enabled or
  // handshake: raised). Fails, changing nothing, with
  // ERROR_INVALID_PARAMETER when the device cannot take a value (a baud
  // rate it has no clock for, an impossible byte size or parity). A COM
  // device is always binary: it neither echoes nor edits nor translates
  // what it receives, whatever `dcb` says and whether or not it took it.
  virtual bool SetCommState(const Dcb& dcb) = 0;

  // EscapeCommFunction: SETDTR, CLRDTR, SETRTS, CLRRTS. A device without
  // modem-control lines ignores them and succeeds.
  virtual bool EscapeCommFunction(uint32_t function) = 0;

  // SetCommTimeouts: stored; reads never wait for bytes that have not come.
  virtual bool SetCommTimeouts(const CommTimeouts& timeouts) = 0;

  // ClearCommError: takes the input that has arrived into the receive
  // queue, reports in `errors` the CE_ line-error flags seen since the last
  // call (and clears them), and in `status` the count of waiting bytes.
  virtual bool ClearCommError(uint32_t* errors, ComStat* status) = 0;

  // ReadFile: moves up to `count` bytes from the receive queue to `buffer`,
  // never waiting for more; `bytesRead` and `overlapped` (its counts and
  // event) tell how many. False with ERROR_IO_PENDING means the read goes
  // on and GetOverlappedResult finishes it; any other failure leaves its
  // code in GetLastError().
  virtual bool ReadFile(void* buffer, uint32_t count, uint32_t* bytesRead,
                        Overlapped& overlapped) = 0;

  // GetOverlappedResult: the outcome of the operation of `overlapped`;
  // `transferred` receives its byte count. With `wait` it blocks until the
  // operation ends; without, an operation that runs yet fails with
  // ERROR_IO_INCOMPLETE.
  virtual bool GetOverlappedResult(Overlapped& overlapped, uint32_t* transferred,
                                   bool wait) = 0;

  // WaitCommEvent: sleeps until an event of the mask occurs and stores the
  // events that occurred (only those of the mask) in `events`. Events that
  // occur while nobody waits are kept for the next wait. Returns true with
  // `events` 0 when the mask is changed during the wait. Fails, leaving
  // `events` untouched, at once while the mask is 0, and when the device
  // fails (hangs up, or its input cannot be read); a failed device stays
  // failed and fails every later wait at once, so callers pace retries.
  virtual bool WaitCommEvent(uint32_t* events) = 0;
};

// Opens COM devices and makes the events of overlapped operations.
class CommPorts {
 public:
  virtual ~CommPorts() = default;

  // CreateFileA on "\\.\COM<port>" for reading and writing, exclusive,
  // overlapped. COM <port> is the device that the link
  // <state>/dosdevices/com<port> points to; without such a link
  // /dev/ttyS<port-1>. The device is binary from the moment it is open,
  // with the rate and line settings it had. None, with the reason in
  // GetLastError(), when the device does not exist (COM0 never does), is
  // not a serial device, may not be opened, or is held open by someone
  // else.
  virtual std::unique_ptr<CommDevice> OpenComPort(int32_t port) = 0;

  // CreateEventA for an overlapped record; none when that fails.
  virtual std::unique_ptr<OverlappedEvent> CreateOverlappedEvent() = 0;

  // The devices of this machine.
  static CommPorts& Default();
};

// The path that COM <port> stands for (see CommPorts::OpenComPort); empty
// for a port number below 1.
std::string ComPortDevicePath(int32_t port);

}  // namespace zeltrano
