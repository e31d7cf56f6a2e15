#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "gps/build_date.h"
#include "gps/date_time_value.h"
#include "gps/location_record.h"
#include "gps/receiver_options.h"
#include "gps/time_sample.h"
#include "platform/base/object.h"
#include "platform/comm/comm_device.h"
#include "platform/time/refclock_socket.h"
#include "platform/time/system_clock.h"
#include "platform/windows/beeper.h"
#include "platform/windows/timer.h"

namespace zeltrano {

class CComObj;

// The receiver's base: the serial port object of the current opening, the
// link flags, and the receiver's watchdog timer, whose expiries it passes
// to OnTimer on the main thread.
class CGPS : public CObject {
 public:
  static constexpr unsigned kWatchdogTimerId = 113;
  static constexpr std::chrono::milliseconds kWatchdogPeriod{2600};

  explicit CGPS(TimerFactory& timers);
  ~CGPS() override;

  // The window timer message of the receiver's window; the default
  // processing ignores it.
  virtual void OnTimer(unsigned timerId);

  // The watchdog (SetTimer and KillTimer of timer 113); any thread.
  // StartWatchdog is false when the timer could not be armed; the
  // receiver also runs its attempts to reopen the port on this timer.
  bool StartWatchdog(std::chrono::milliseconds period = kWatchdogPeriod);
  void StopWatchdog();

  std::unique_ptr<CComObj> comObj;
  // Guarded by CGPSGarmin::receiverLock.
  int32_t linkAlive = 0;
  int32_t rmcValid = 0;
  int32_t ggaValid = 0;

 private:
  std::unique_ptr<Timer> watchdog_;
};

// The GPS receiver: what the decoder has learnt, the location query, and
// the receiver's serial port with its watchdog. Every field below except
// comObj is guarded by receiverLock; whoever holds another lock takes
// receiverLock last.
class CGPSGarmin : public CGPS {
 public:
  // `ports` opens the receiver's COM port; it must outlive the receiver.
  explicit CGPSGarmin(SystemClock& clock = SystemClock::Default(),
                      TimerFactory& timers = TimerFactory::Default(),
                      Beeper& beeper = Beeper::Default(),
                      CommPorts& ports = CommPorts::Default());
  ~CGPSGarmin() override;

  // Closes any open port and opens `port` anew; 1 when it is open. Never
  // call it while holding receiverLock.
  virtual int32_t OpenReceiverPort(int32_t port, int32_t baud, int32_t timeSync, int32_t dataLog,
                                   int32_t autoReopen);

  // Copies the location under receiverLock and computes the position's
  // age. `gpsTime` is written only while the receiver's gpsTime is valid.
  virtual ReceiverStatus GetLocation(double& longitude, double& latitude, double& altitude,
                                     double& geoidSeparation, int32_t& altitudeValid,
                                     double& horizontalError, double& verticalError,
                                     int32_t& errorValid, SystemTime& gpsTime,
                                     double& positionAge, int32_t& fixCount);

  // The GPS time of the next $GPRMC or $GPGGA: 1 with it in `out`, or 0
  // when none came within timeQueryTimeout (the wait ends more than 3 and
  // at most 4 seconds after the call).
  virtual int32_t WaitForGpsTime(DateTimeValue& out);

  // The eleven values in one record.
  ReceiverStatus GetLocation(LocationRecord& record);

  // Expiry of the watchdog: marks the receiver silent and reopens the port
  // once sentences have been seen since it was opened.
  void OnTimer(unsigned timerId) override;

  // Starts the watchdog after a sentence or an opening. A watchdog that
  // could not be armed might never tell of a silence, so the receiver then
  // counts as silent at once (no connection) until a start succeeds: a
  // refused timer never leaves a stale position reported as valid. Never
  // call it while holding receiverLock.
  void WatchForSilence();

  static std::string_view GetNmeaField(std::string_view sentence, unsigned index);

  // Called whenever statusText may have changed: after each line the
  // reader thread decodes, and after an opening or the watchdog changed it,
  // on the thread that changed it, without receiverLock held. Set it before
  // the first OpenReceiverPort; it must outlive the receiver's port.
  void SetStatusObserver(std::function<void()> observer) { statusObserver_ = std::move(observer); }

  // Closes the receiver's port and waits for its reader thread to end, so
  // that no observer is called from it afterwards; a later opening starts
  // anew.
  void ClosePort();

  // What happens to the receiver's port, for the service's journal: each
  // opening, each failed opening but the automatic attempts after it, the
  // watchdog finding the receiver silent, and the opening again after a
  // silence or after failed attempts. The text is one English line
  // (system error texts in the system's code page). Called on the thread
  // that opened the port or ran the watchdog, without receiverLock held;
  // set it before the first OpenReceiverPort.
  enum class PortEvent { kOpened, kFailed, kSilent, kReopened };
  void SetPortEventObserver(std::function<void(PortEvent, const std::string&)> observer) {
    portEventObserver_ = std::move(observer);
  }

  // The options beyond the four settings. They take effect at the next
  // OpenReceiverPort, and at once while the receiver has no port object.
  // Never call it while holding receiverLock.
  void SetReceiverOptions(ReceiverOptions options);

  // Lines that every opening of the port writes into its fresh status log,
  // right after the header (what the settings' reading found amiss). They
  // replace the ones set before. Never call it while holding receiverLock.
  void SetStatusLogNotes(std::vector<std::string> notes);

  // The options in force, for the decoder on the reader thread: they
  // change only while no reader thread of this receiver runs.
  const ReceiverOptions& receiverOptions() const { return activeOptions_; }

  // For the decoder, on the reader thread, without receiverLock: each
  // $..RMC, and each $..GGA with a fix. While a time socket is configured,
  // the fixes become samples on it as TimeSampleChooser picks them. The
  // first refused date and the first failure to send after each opening
  // are noted on the service's output, later ones are not.
  void OfferTimeSample(const TimeFix& fix);

  SystemClock& clock() { return clock_; }

  std::mutex receiverLock;
  // Signalled whenever a sentence clears timeQueryPending.
  std::condition_variable timeQueryAnswered;

  double timeQueryTimeout = 3.0 / 86400.0;  // days
  // No true date lies before it: the program's build date, unless a test
  // builds its receiver on another day. The time samples take it at each
  // opening of the port.
  DateTimeValue buildDate = ProgramBuildDate();
  DateTimeValue lastFixTime;
  DateTimeValue gpsTime = DateTimeValue::FromDate(0);
  double longitude = 0;
  double latitude = 0;
  double altitude = 0;
  double geoidSeparation = 0;
  double horizontalError = 0;
  double verticalError = 0;
  int32_t comPort = 0;
  int32_t comBaud = 0;
  int32_t fixCount = 0;
  int32_t errorValid = 0;
  int32_t altitudeValid = 0;
  int32_t ggaDecoded = 0;
  int32_t timeSyncPending = 0;
  int32_t dataLog = 0;
  int32_t sentenceSeen = 0;
  int32_t autoReopen = 0;
  int32_t timeQueryPending = 0;
  std::string statusText;

 private:
  SystemClock& clock_;
  Beeper& beeper_;
  CommPorts& ports_;
  // Serialises OpenReceiverPort; never taken while receiverLock is held.
  std::mutex openPortLock_;

  // After a failed opening that asked for automatic reopening, the port is
  // tried again on the watchdog's timer: every kWatchdogPeriod until
  // kQuickAttempts openings have failed in a row (about a minute), then
  // every kSlowAttemptPeriod, until one succeeds or another opening is
  // asked for. Only the first failure beeps.
  static constexpr int kQuickAttempts = 23;
  static constexpr std::chrono::milliseconds kSlowAttemptPeriod{30000};
  struct PortRequest {
    int32_t port, baud, timeSync, dataLog;
  };
  int32_t OpenPort(const PortRequest& request, int32_t autoReopen, bool attempt);
  // Guarded by receiverLock.
  std::optional<PortRequest> nextAttempt_;
  int failedOpenings_ = 0;  // in a row, since the opening that was asked for

  // Puts pendingOptions_ in force; under openPortLock_, with no reader.
  void ActivateOptions();

  // The port's line handler: the decoder, then the status observer.
  static void DecodeAndObserve(const std::string& line, CObject* user);
  void StatusMayHaveChanged() {
    if (statusObserver_) statusObserver_();
  }

  std::function<void()> statusObserver_;
  std::function<void(PortEvent, const std::string&)> portEventObserver_;
  void NotePortEvent(PortEvent event, const std::string& text) {
    if (portEventObserver_) portEventObserver_(event, text);
  }
  // Set by the watchdog just before it opens the port again.
  std::atomic<bool> reopening_{false};

  ReceiverOptions pendingOptions_;  // guarded by openPortLock_
  std::vector<std::string> statusLogNotes_;  // guarded by openPortLock_
  ReceiverOptions activeOptions_;
  // Used by the reader thread only; replaced with the options and at
  // each opening of the port.
  std::unique_ptr<RefclockSocket> timeSocket_;
  std::optional<TimeSampleChooser> sampleChooser_;
  bool refusalNoted_ = false;
  bool sendFailureNoted_ = false;
};

}  // namespace zeltrano
