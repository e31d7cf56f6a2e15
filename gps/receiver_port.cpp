// Opening the receiver's serial port, and the watchdog's expiry.

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "serial/com_obj.h"

namespace zeltrano {

// Counts as a fresh opening, not an automatic attempt, so a failure is journalled and the count of
// failures restarts at 1.
int32_t CGPSGarmin::OpenReceiverPort(int32_t port, int32_t baud, int32_t timeSync,
                                     int32_t newDataLog, int32_t newAutoReopen) {
  return OpenPort(PortRequest{port, baud, timeSync, newDataLog}, newAutoReopen, false);
}

// `attempt`: one of the automatic attempts after a failed opening.
int32_t CGPSGarmin::OpenPort(const PortRequest& request, int32_t newAutoReopen, bool attempt) {
  // Held for the whole opening, so that no other opening or ClosePort replaces comObj meanwhile.
  // receiverLock is taken inside it, only for short blocks.
  std::lock_guard<std::mutex> serialise(openPortLock_);
  // Deleting the port object waits for its reader thread, which may itself
  // be waiting for receiverLock inside the decoder: never hold it here.
  comObj.reset();
  ActivateOptions();

  // Reads and clears the mark left by OnTimer, whatever the outcome, so that a later opening isn't
  // reported as a reopening.
  bool reopening = reopening_.exchange(false);
  comObj = std::make_unique<CComObj>(&DecodeAndObserve, this, ports_);
  comObj->EnablePortLogs(request.dataLog);
  for (const std::string& note : statusLogNotes_) comObj->WriteStatusLog(note);
  if (comObj->OpenComPort(request.port, static_cast<uint32_t>(request.baud), 8, 0, 0, 10) != 0) {
    {
      std::lock_guard<std::mutex> guard(receiverLock);
      comPort = request.port;
      comBaud = request.baud;
      timeSyncPending = request.timeSync;
      dataLog = request.dataLog;
      autoReopen = newAutoReopen;
      statusText = "Port erfolgreich ge\xF6" "ffnet.";
      // Drops a scheduled attempt; otherwise the next expiry would open the port again instead of
      // reporting silence.
      nextAttempt_.reset();
      failedOpenings_ = 0;
    }
    WatchForSilence();
    comObj->WriteStatusLog(
        StringPrintf("COM Port %i (%i Baud) erfolgreich ge\xF6" "ffnet.", request.port, request.baud));
    StatusMayHaveChanged();
    if (reopening || attempt) {
      NotePortEvent(PortEvent::kReopened,
                    StringPrintf(reopening ? "COM Port %i (%i Baud) opened again after the receiver fell silent"
                                           : "COM Port %i (%i Baud) opened again after failed attempts",
                                 request.port, request.baud));
    } else {
      NotePortEvent(PortEvent::kOpened, StringPrintf("COM Port %i (%i Baud) opened", request.port, request.baud));
    }
    return 1;
  }

  std::chrono::milliseconds nextIn{0};
  std::string reason;
  // The error text must be fetched before comObj, which holds the code, is deleted below.
  AppendSystemErrorText(reason, comObj->lastError);
  TrimTrailingWhiteSpace(reason);
  {
    std::lock_guard<std::mutex> guard(receiverLock);
    statusText = "Com Port: ";
    AppendSystemErrorText(statusText, comObj->lastError);
    nextAttempt_.reset();
    if (newAutoReopen == 1) {
      // The failure that brings the count to kQuickAttempts is the first to be followed by the
      // slow period; those before it wait one watchdog period.
      failedOpenings_ = attempt ? failedOpenings_ + 1 : 1;
      nextAttempt_ = request;
      nextIn = failedOpenings_ < kQuickAttempts ? kWatchdogPeriod : kSlowAttemptPeriod;
    }
  }
  comObj.reset();
  // The watchdog timer also times the next attempt: with nextAttempt_ set, OnTimer opens the port
  // instead of reporting silence. The status text promises an attempt only if the timer started,
  // with the wait rounded up, so 1500 ms would show as 2 s.
  if (nextIn.count() > 0 && StartWatchdog(nextIn)) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(nextIn).count();
    std::lock_guard<std::mutex> guard(receiverLock);
    statusText += StringPrintf("; n\xE4" "chster Versuch in %lld s.", static_cast<long long>(seconds));
  }
  StatusMayHaveChanged();
  // The journal hears of the first failure; the attempts after it end in
  // an opening again, or go on quietly.
  if (!attempt) {
    NotePortEvent(PortEvent::kFailed,
                  StringPrintf("COM Port %i (%i Baud) could not be opened: %s%s", request.port, request.baud,
                               reason.c_str(), nextIn.count() > 0 ? "; trying again" : ""));
  }
  return 0;
}

void CGPSGarmin::ClosePort() {
  std::lock_guard<std::mutex> serialise(openPortLock_);
  comObj.reset();
}

// The cast relies on OpenPort passing `this` as the user. The status is looked at after decoding,
// when the decoder has released receiverLock.
void CGPSGarmin::DecodeAndObserve(const std::string& line, CObject* user) {
  DecodeNmeaLine(line, user);
  static_cast<CGPSGarmin*>(user)->StatusMayHaveChanged();
}

// Without a running timer no expiry would ever clear these flags, so they are cleared at once.
// Callers must not hold receiverLock, which is taken here and isn't recursive.
void CGPSGarmin::WatchForSilence() {
  if (StartWatchdog()) return;
  std::lock_guard<std::mutex> guard(receiverLock);
  linkAlive = 0;
  altitudeValid = 0;
  errorValid = 0;
}

void CGPSGarmin::OnTimer(unsigned timerId) {
  if (timerId != kWatchdogTimerId) return CGPS::OnTimer(timerId);
  // Comes first because the opening below may start the watchdog anew, and a later stop would
  // cancel that.
  StopWatchdog();
  bool reopen;
  std::optional<PortRequest> attempt;
  PortRequest stored;
  {
    std::lock_guard<std::mutex> guard(receiverLock);
    linkAlive = 0;
    altitudeValid = 0;
    errorValid = 0;
    attempt = nextAttempt_;
    // While attempts go on, the text of the last failure stays until the
    // next outcome.
    if (!attempt) statusText.clear();
    // The decoder sets sentenceSeen only while autoReopen is 1, so a port that has delivered no
    // RMC or GGA isn't reopened for its silence.
    reopen = autoReopen == 1 && sentenceSeen == 1;
    // Takes timeSyncPending as it stands now: once a fix has set the clock it is 0, and the
    // reopened port won't set it again.
    stored = PortRequest{comPort, comBaud, timeSyncPending, dataLog};
  }
  if (attempt) {
    // Runs after receiverLock is released, since OpenPort takes it too. The 1 keeps automatic
    // opening on, so another failure schedules the next attempt.
    OpenPort(*attempt, 1, true);
    return;
  }
  StatusMayHaveChanged();
  NotePortEvent(PortEvent::kSilent,
                StringPrintf("No sentence from COM Port %i for the watchdog's period: the receiver is silent%s",
                             stored.port, reopen ? "; opening it again" : ""));
  if (!reopen) return;
  reopening_ = true;
  OpenReceiverPort(stored.port, stored.baud, stored.timeSync, stored.dataLog, 1);
  beeper_.Beep();
}

}  // namespace zeltrano
