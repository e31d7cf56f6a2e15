#pragma once

// The serial port object: one COM port, its configuration, the reader
// thread that takes the received bytes off it and cuts them into lines,
// and the two port logs "zltr_in.log" (raw input) and "zltr_stat.log"
// (the serial layer's reports) in the log folder (LogFolder).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/object.h"
#include "platform/comm/comm_device.h"
#include "platform/files/bounded_log.h"
#include "serial/auto_reset_event.h"

namespace zeltrano {

// Receives every line that the reader thread cuts; called on the reader
// thread, one call at a time, never while portLock is held. `line` is
// valid for the call only. `user` is the pointer the port object was
// constructed with.
using LineCallback = void (*)(const std::string& line, CObject* user);

// What the reader thread does; read and written under portLock.
enum ReaderState : int32_t {
  ReaderExit = 0,  // leave the loop and end
  ReaderIdle = 1,  // sleep on wakeEvent until the state changes
  ReaderRead = 2,  // wait for comm events, read, cut lines
};

// The first argument of ConfigurePort.
enum ConfigurationAction : uint32_t {
  ConfigBaudRate = 1,
  ConfigByteSize = 2,
  ConfigParity = 3,
  ConfigStopBits = 4,
  ConfigEventChar = 5,
};

// How large each port log may grow per opening: a receiver's raw input
// (or noise on the line) must not be able to fill the disk.
inline constexpr uint64_t kPortLogLimit = uint64_t{64} << 20;

// Every failure of the object is reported by its return value and by one
// text "ComError <Operation>(): <reason>.\n", which goes to the status log
// while the port logs are on and is dropped otherwise.
//
// Threads: the owner (the thread that constructs, opens, closes and
// destroys the object) and the object's reader thread. Destruction waits
// for the reader thread to end, so a LineCallback that blocks holds it up;
// the object must not be destroyed from its own LineCallback.
class CComObj : public CObject {
 public:
  static constexpr int32_t kMaxPort = 100;
  static constexpr uint32_t kQueueSize = 4096;
  static constexpr uint32_t kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

  // Closed, with the reader thread started and idle. `ports` opens the
  // devices; it must outlive the object.
  CComObj(LineCallback lineCallback, CObject* userData, CommPorts& ports = CommPorts::Default());

  // Closes the port if it is open, ends the reader thread and waits for
  // it (what was pending is not delivered), closes the port logs.
  ~CComObj() override;

  // Validates one line setting into dcb (and eventMask) without touching
  // the device; 1 when accepted, 0 with a report when refused. The stop
  // bits follow the byte size that dcb holds, so set that first.
  int32_t ConfigurePort(uint32_t action, uint32_t value);

  // Applies eventMask and then dcb to the open device, both always; 1 only
  // when both succeeded.
  int32_t UpdatePortConfiguration();

  // Opens COM `port` (0 to kMaxPort; COM0 exists nowhere) with the given
  // line settings and an event character (negative: none), and sets the
  // reader to work. 1 on success. A refused line setting or a device that
  // will not take the settings is reported but does not fail the open.
  // After 0, lastError holds the system's code when the device itself
  // could not be opened.
  int32_t OpenComPort(int32_t port, uint32_t baud, uint8_t byteSize, uint8_t parity,
                      uint8_t stopBits, int32_t eventChar);

  // Pauses the reader (and waits until it is idle), drops DTR, purges and
  // closes the device. Bytes still pending in the reader stay there.
  void CloseComPort();

  // The bytes waiting in the receive queue, at most `size`; their count,
  // 0 when none were waiting or on error. Never reads when none wait.
  // Only the reader thread calls it.
  uint32_t ReadComBytes(uint8_t* buffer, uint32_t size);

  // Nonzero: opens both port logs afresh in the log folder and writes the
  // status log's header; a log that cannot be opened stays closed, and the
  // ones after it are not tried. Zero: closes both. Each log holds at most
  // portLogLimit bytes per opening; then, or after a write that the system
  // refuses, its last line says so ("\r\nInputLog: Size limit of <limit>
  // bytes reached, further input is dropped.", "\r\nStatusLog: ...
  // further reports are dropped.", or "Writing failed (<reason>)" in
  // place of the size limit) and it takes nothing more.
  void EnablePortLogs(int32_t on);

  // While the status log is open, writes CR LF and then the bytes of
  // `text`. Either thread may call it; entries never interleave.
  void WriteStatusLog(const std::string& text);

  // The fields below keep the object's state as the reader thread and the
  // receiver see it.

  std::thread thread;  // the reader thread; not joinable when it could not start
  LineCallback lineCallback;
  AutoResetEvent wakeEvent;  // wakes the idle reader
  std::mutex portLock;  // guards readerState, readerIdle, portNumber, connected, closing portHandle
  std::unique_ptr<CommDevice> portHandle;  // the open device; none while closed
  uint32_t eventMask = EV_RXCHAR;
  uint32_t lastError = 13;  // of the last failed device open; ERROR_INVALID_DATA before
  int32_t portNumber = 0;
  int32_t readerState = ReaderIdle;
  Overlapped writeOverlapped;  // nothing writes to the device; kept as a device needs it
  Overlapped readOverlapped;   // of every ReadComBytes
  CObject* userData;
  Dcb dcb;
  int32_t readerIdle = 0;  // 1 while the reader sleeps on wakeEvent
  int32_t connected = 0;
  std::unique_ptr<BoundedLog> inputLog;  // written by the reader thread only
  std::unique_ptr<BoundedLog> statusLog;
  uint64_t portLogLimit = kPortLogLimit;  // for the logs that EnablePortLogs opens

  // Signalled under portLock whenever readerState or readerIdle changes.
  std::condition_variable readerStateChanged;

 private:
  CommPorts& ports_;
  std::mutex statusLogLock_;  // serialises the entries of the two threads
  // The device's failure has been reported since the port was opened: a
  // device that has gone stays so, and is reported once.
  bool deviceFailureReported_ = false;
};

// On a port's reader thread, during its LineCallback: when the byte at
// `offset` of the delivered text was taken off the device, by the system
// clock read right after the read that brought it. Empty on any other
// thread, outside a LineCallback and for an offset beyond the text.
std::optional<std::chrono::system_clock::time_point> LineByteArrival(size_t offset);

// The reader thread of a port object; `parameter` is the CComObj. Ends at
// once when it is anything else. Returns 0.
unsigned ComThreadProc(CObject* parameter);

}  // namespace zeltrano
