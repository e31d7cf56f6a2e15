/*
 * Runs one serial port for an owner thread and a reader thread that meet through readerState and
 * readerIdle under portLock. The constructor starts the reader idle; opening configures the device
 * first and only then sets the reader to work, and closing waits until the reader sleeps again
 * before it drops the device. Line settings collect in dcb and eventMask and reach the device
 * together. The reader fetches its bytes through ReadComBytes, and both threads report to a status
 * log that has a lock of its own.
 */
#include "serial/com_obj.h"

#include <algorithm>
#include <system_error>

#include "platform/base/format.h"
#include "platform/base/thread_priority.h"
#include "platform/base/win32_error.h"
#include "platform/files/paths.h"

namespace zeltrano {
namespace {

// Rates must match exactly: 57600 is accepted, 57601 is refused.
constexpr uint32_t kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                   19200, 38400, 56000, 57600, 115200, 128000, 256000};

constexpr char kStatusLogHeader[] = "Zeltrano v.1.3 StatusLog:";

}  // namespace

CComObj::CComObj(LineCallback callback, CObject* user, CommPorts& ports)
    : lineCallback(callback), userData(user), ports_(ports) {
  dcb.BaudRate = 4800;
  dcb.ByteSize = 8;
  // Under the Win32 rules for abort-on-error, a line error stops further reads until
  // ClearCommError is called, which ReadComBytes does before each read.
  dcb.flags = Dcb::kBinary | Dcb::kParity | Dcb::kAbortOnError;  // 0x4003
  readOverlapped.event = ports_.CreateOverlappedEvent();
  writeOverlapped.event = ports_.CreateOverlappedEvent();
  try {
    // Started in the body, not in the initialiser list, because the reader uses members declared
    // after thread, such as wakeEvent and portLock, which must exist by then.
    thread = std::thread([this] {
      RaiseThreadPriorityAboveNormal();
      ComThreadProc(this);
    });
  } catch (const std::system_error&) {
    // No reader: OpenComPort refuses to open.
  }
}

CComObj::~CComObj() {
  // The close needs a living reader that can report itself idle, so it comes before ReaderExit.
  if (connected != 0) CloseComPort();
  {
    std::lock_guard<std::mutex> guard(portLock);
    readerState = ReaderExit;
  }
  // Two signals, as the reader may be in either of two sleeps: the pause after a failed wait ends
  // on readerStateChanged, the idle sleep on wakeEvent.
  readerStateChanged.notify_all();
  wakeEvent.Set();
  if (thread.joinable()) thread.join();
  // Released only after the join, when no read can still be using them.
  readOverlapped.event.reset();
  writeOverlapped.event.reset();
  EnablePortLogs(0);
}

// Accepted values stay in dcb across a close and the next open. A new object opened with the
// refused rate 5000 therefore runs at 4800.
int32_t CComObj::ConfigurePort(uint32_t action, uint32_t value) {
  switch (action) {
    case ConfigBaudRate:
      if (std::find(std::begin(kBaudRates), std::end(kBaudRates), value) == std::end(kBaudRates)) {
        WriteStatusLog("ComError ConfigurePort(): Invalid BaudRate.\n");
        return 0;
      }
      dcb.BaudRate = value;
      return 1;
    case ConfigByteSize:
      if (value < 5 || value > 8) {
        WriteStatusLog("ComError ConfigurePort(): Invalid ByteSize.\n");
        return 0;
      }
      dcb.ByteSize = static_cast<uint8_t>(value);
      return 1;
    case ConfigParity:
      // Win32 numbers parity none, odd, even, mark and space from 0 to 4, so space parity is
      // refused.
      if (value > MARKPARITY) {
        WriteStatusLog("ComError ConfigurePort(): Invalid Parity.\n");
        return 0;
      }
      dcb.Parity = static_cast<uint8_t>(value);
      return 1;
    case ConfigStopBits: {
      // 0 is one stop bit with any byte size; 1 is one and a half with five
      // data bits and two with six to eight; 2 is two with six to eight.
      bool five = dcb.ByteSize == 5;
      bool sixToEight = dcb.ByteSize >= 6 && dcb.ByteSize <= 8;
      uint8_t stopBits;
      if (value == 0) {
        stopBits = ONESTOPBIT;
      } else if (value == 1 && five) {
        stopBits = ONE5STOPBITS;
      } else if ((value == 1 || value == 2) && sixToEight) {
        stopBits = TWOSTOPBITS;
      } else {
        WriteStatusLog("ComError ConfigurePort(): Invalid StopBits.\n");
        return 0;
      }
      dcb.StopBits = stopBits;
      return 1;
    }
    case ConfigEventChar:
      if (value > 255) {
        WriteStatusLog("ComError ConfigurePort(): Invalid Event Char.\n");
        return 0;
      }
      dcb.EvtChar = static_cast<char>(value);
      // Makes the arrival of the event character a comm event; the reader cuts lines when it sees
      // that event.
      eventMask |= EV_RXFLAG;
      return 1;
    default:
      WriteStatusLog("ComError ConfigurePort(): Invalid Configuration Action.\n");
      return 0;
  }
}

int32_t CComObj::UpdatePortConfiguration() {
  if (!portHandle) {
    WriteStatusLog("ComError UpdatePortConfiguration(): Invalid COM Device.\n");
    return 0;
  }
  // Both results are taken before they are combined, so a refused mask does not skip the line
  // settings.
  bool maskApplied = portHandle->SetCommMask(eventMask);
  bool stateApplied = portHandle->SetCommState(dcb);
  return maskApplied && stateApplied ? 1 : 0;
}

int32_t CComObj::OpenComPort(int32_t port, uint32_t baud, uint8_t byteSize, uint8_t parity,
                             uint8_t stopBits, int32_t eventChar) {
  if (connected != 0) {
    WriteStatusLog(StringPrintf("ComError OpenComPort(): Requested Port(%d) already connected.\n", port));
    return 0;
  }
  // The unsigned comparison also refuses negative ports: -1 becomes 4294967295, which is above
  // 100.
  if (static_cast<uint32_t>(port) > static_cast<uint32_t>(kMaxPort)) {
    WriteStatusLog(StringPrintf("ComError OpenComPort(): Requested Port(%d) > MaxPort(%d).\n", port,
                                kMaxPort));
    return 0;
  }
  if (!thread.joinable()) {
    WriteStatusLog("ComError OpenComPort(): Invalid COM Thread.\n");
    return 0;
  }
  if (!writeOverlapped.event) {
    WriteStatusLog("ComError OpenComPort(): Invalid Overlapped WriteEvent.\n");
    return 0;
  }
  if (!readOverlapped.event) {
    WriteStatusLog("ComError OpenComPort(): Invalid Overlapped ReadEvent.\n");
    return 0;
  }

  portHandle = ports_.OpenComPort(port);
  if (!portHandle) {
    // Fetched before the report is written, because writing the log may itself change the thread's
    // last error.
    uint32_t error = GetLastError();
    WriteStatusLog("ComError OpenComPort(): CreateFile Failed.\n");
    lastError = error;
    return 0;
  }

  portHandle->SetupComm(kQueueSize, kQueueSize);
  // Drops bytes queued before this open, so they cannot run into the first line.
  portHandle->Purge(kPurgeAll);

  // A refused value leaves the setting dcb already holds; its report
  // stands and the open goes on.
  ConfigurePort(ConfigBaudRate, baud);
  ConfigurePort(ConfigByteSize, byteSize);
  ConfigurePort(ConfigParity, parity);
  ConfigurePort(ConfigStopBits, stopBits);
  if (eventChar >= 0) ConfigurePort(ConfigEventChar, static_cast<uint32_t>(eventChar));

  if (UpdatePortConfiguration() == 0) {
    WriteStatusLog("ComError OpenComPort(): UpdatePortConfiguration Failed.\n");
  }

  portHandle->EscapeCommFunction(SETDTR);

  CommTimeouts timeouts;
  timeouts.ReadIntervalTimeout = 0xFFFFFFFF;
  timeouts.ReadTotalTimeoutMultiplier = 0;
  timeouts.ReadTotalTimeoutConstant = 1000;
  // With a multiplier of 0 the total write limit is 1000 ms, whatever the number of bytes.
  timeouts.WriteTotalTimeoutMultiplier = 0;
  timeouts.WriteTotalTimeoutConstant = 1000;
  portHandle->SetCommTimeouts(timeouts);

  // The reader thread uses this flag too, so it is reset while the reader is still idle.
  deviceFailureReported_ = false;
  {
    std::lock_guard<std::mutex> guard(portLock);
    portNumber = port;
    connected = 1;
    readerState = ReaderRead;
  }
  readerStateChanged.notify_all();
  // The device is configured before the reader is woken to use it.
  wakeEvent.Set();
  return 1;
}

// Must not be called from the LineCallback: the reader cannot become idle until the callback
// returns, so the wait would never end. Lines still complete in the pending text are delivered
// while this call waits.
void CComObj::CloseComPort() {
  if (connected == 0) {
    WriteStatusLog("ComError CloseComPort(): No Port connected.\n");
    return;
  }
  if (!portHandle) {
    WriteStatusLog("ComError CloseComPort(): Invalid COM Device.\n");
    return;
  }
  if (thread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(portLock);
      // Set before the comm wait is ended; a reader woken earlier would still find ReaderRead and
      // go back to waiting.
      readerState = ReaderIdle;
    }
    readerStateChanged.notify_all();
    // Ends the reader's wait for comm events.
    portHandle->SetCommMask(0);
    std::unique_lock<std::mutex> guard(portLock);
    // Once idle, the reader no longer touches portHandle until an open wakes it, so the device can
    // be destroyed below.
    readerStateChanged.wait(guard, [this] { return readerIdle != 0; });
  } else {
    WriteStatusLog("ComError CloseComPort(): Invalid COM Thread.\n");
  }
  portHandle->EscapeCommFunction(CLRDTR);
  portHandle->Purge(kPurgeAll);
  std::lock_guard<std::mutex> guard(portLock);
  portHandle.reset();
  portNumber = 0;
  connected = 0;
}

// Asks only for what the queue already holds: with 10 bytes waiting and room for 4096 it reads 10.
// The reader calls it repeatedly until it returns 0.
uint32_t CComObj::ReadComBytes(uint8_t* buffer, uint32_t size) {
  if (!portHandle) {
    WriteStatusLog("ComError ReadComBytes(): Invalid COM Device.\n");
    return 0;
  }
  if (!readOverlapped.event) {
    WriteStatusLog("ComError ReadComBytes(): Invalid Overlapped ReadEvent.\n");
    return 0;
  }
  uint32_t errors = 0;
  ComStat status;
  if (!portHandle->ClearCommError(&errors, &status)) {
    // The device itself has failed (a tty that has gone, a read error),
    // with nothing left to read.
    uint32_t code = GetLastError();
    // The reader comes back about once a second while the device stays failed; without the flag
    // each visit would add a report.
    if (!deviceFailureReported_) {
      deviceFailureReported_ = true;
      WriteStatusLog(StringPrintf("ComError ReadComBytes(): Error <%u>;<CE_%u>.\n", code, errors));
    }
    return 0;
  }
  uint32_t count = std::min(status.cbInQue, size);
  if (count == 0) return 0;

  uint32_t bytesRead = 0;
  uint32_t result;
  if (portHandle->ReadFile(buffer, count, &bytesRead, readOverlapped)) {
    result = count;
  } else if (GetLastError() == kErrorIoPending) {
    // The read is still running, so this blocks until it completes. After an error the loop ends
    // and the count reported so far, 0 if none, is returned.
    uint32_t transferred = 0;
    for (;;) {
      if (portHandle->GetOverlappedResult(readOverlapped, &transferred, true)) break;
      uint32_t code = GetLastError();
      if (code == kErrorIoIncomplete) continue;
      // Clearing the error lets the next read go on after a line error.
      portHandle->ClearCommError(&errors, &status);
      WriteStatusLog(StringPrintf("ComError ReadComBytes(): Error <%u>;<CE_%u>.\n", code, errors));
      break;
    }
    result = transferred;
  } else {
    result = bytesRead;
    portHandle->ClearCommError(&errors, &status);
    WriteStatusLog(
        StringPrintf("ComError ReadComBytes(): Error <%u>;<CE_%u>.\n", GetLastError(), errors));
  }
  // The reader stores a zero at buffer[count], in an array one byte longer than size, so the count
  // returned must never exceed size.
  if (result > size) {
    WriteStatusLog(StringPrintf(
        "ComError ReadComBytes(): More Bytes Read (%u) than Buffer (%u) can hold.\n", result, size));
    result = size;
  }
  return result;
}

void CComObj::EnablePortLogs(int32_t on) {
  if (on == 0) {
    inputLog.reset();
    std::lock_guard<std::mutex> guard(statusLogLock_);
    statusLog.reset();
    return;
  }
  // Opened afresh: whatever was open before is closed first.
  inputLog.reset();
  {
    std::lock_guard<std::mutex> guard(statusLogLock_);
    statusLog.reset();
  }
  std::string folder = LogFolder();
  std::unique_ptr<LogFile> input = LogFile::Create(folder + "zltr_in.log");
  if (!input) return;
  inputLog = std::make_unique<BoundedLog>(std::move(input), portLogLimit, "InputLog", "input is dropped");
  std::unique_ptr<LogFile> statusFile = LogFile::Create(folder + "zltr_stat.log");
  if (!statusFile) return;
  // The header is written before the log is published, so no report from the reader can come ahead
  // of it.
  auto status = std::make_unique<BoundedLog>(std::move(statusFile), portLogLimit, "StatusLog", "reports are dropped");
  status->Write(kStatusLogHeader, sizeof kStatusLogHeader - 1);
  std::lock_guard<std::mutex> guard(statusLogLock_);
  statusLog = std::move(status);
}

void CComObj::WriteStatusLog(const std::string& text) {
  // Held over both the check and the write, so EnablePortLogs cannot close the log in between.
  std::lock_guard<std::mutex> guard(statusLogLock_);
  if (!statusLog) return;
  // A report that the file refuses is lost; the port goes on working.
  std::string entry = "\r\n" + text;
  statusLog->Write(entry.data(), entry.size());
}

}  // namespace zeltrano
