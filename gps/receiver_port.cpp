// Opening the receiver's serial port, and the watchdog's expiry.

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "serial/com_obj.h"

namespace zeltrano {

int32_t CGPSGarmin::OpenReceiverPort(int32_t port, int32_t baud, int32_t timeSync,
                                     int32_t newDataLog, int32_t newAutoReopen) {
  std::lock_guard<std::mutex> serialise(openPortLock_);
  // Deleting the port object waits for its reader thread, which may itself
  // be waiting for receiverLock inside the decoder: never hold it here.
  comObj.reset();
  ActivateOptions();

  bool reopening = reopening_.exchange(false);
  comObj = std::make_unique<CComObj>(&DecodeAndObserve, this, ports_);
  comObj->EnablePortLogs(newDataLog);
  if (comObj->OpenComPort(port, static_cast<uint32_t>(baud), 8, 0, 0, 10) != 0) {
    {
      std::lock_guard<std::mutex> guard(receiverLock);
      comPort = port;
      comBaud = baud;
      timeSyncPending = timeSync;
      dataLog = newDataLog;
      autoReopen = newAutoReopen;
      statusText = "Port erfolgreich ge\xF6" "ffnet.";
    }
    StartWatchdog();
    comObj->WriteStatusLog(StringPrintf("COM Port %i (%i Baud) erfolgreich ge\xF6" "ffnet.", port, baud));
    StatusMayHaveChanged();
    NotePortEvent(reopening ? PortEvent::kReopened : PortEvent::kOpened,
                  StringPrintf(reopening ? "COM Port %i (%i Baud) opened again after the receiver fell silent"
                                         : "COM Port %i (%i Baud) opened",
                               port, baud));
    return 1;
  }

  std::string reason;
  AppendSystemErrorText(reason, comObj->lastError);
  TrimTrailingWhiteSpace(reason);
  {
    std::lock_guard<std::mutex> guard(receiverLock);
    statusText = "Com Port: ";
    AppendSystemErrorText(statusText, comObj->lastError);
  }
  comObj.reset();
  StatusMayHaveChanged();
  NotePortEvent(PortEvent::kFailed, StringPrintf("COM Port %i (%i Baud) could not be opened: %s", port, baud,
                                                 reason.c_str()));
  return 0;
}

void CGPSGarmin::DecodeAndObserve(const std::string& line, CObject* user) {
  DecodeNmeaLine(line, user);
  static_cast<CGPSGarmin*>(user)->StatusMayHaveChanged();
}

void CGPSGarmin::OnTimer(unsigned timerId) {
  if (timerId != kWatchdogTimerId) return CGPS::OnTimer(timerId);
  StopWatchdog();
  bool reopen;
  int32_t port, baud, timeSync, log;
  {
    std::lock_guard<std::mutex> guard(receiverLock);
    linkAlive = 0;
    altitudeValid = 0;
    errorValid = 0;
    statusText.clear();
    reopen = autoReopen == 1 && sentenceSeen == 1;
    port = comPort;
    baud = comBaud;
    timeSync = timeSyncPending;
    log = dataLog;
  }
  StatusMayHaveChanged();
  NotePortEvent(PortEvent::kSilent,
                StringPrintf("No sentence from COM Port %i for the watchdog's period: the receiver is silent%s",
                             port, reopen ? "; opening it again" : ""));
  if (!reopen) return;
  reopening_ = true;
  OpenReceiverPort(port, baud, timeSync, log, 1);
  beeper_.Beep();
}

}  // namespace zeltrano
