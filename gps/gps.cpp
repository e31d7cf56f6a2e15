/*
 * Answers queries about what the decoder has learnt, and turns its fixes into time samples.
 * GetLocation copies the fields under receiverLock, while WaitForGpsTime raises a flag and sleeps
 * until a sentence clears it. New options are parked first; ActivateOptions puts them in force and
 * rebuilds the socket and chooser that OfferTimeSample then uses on the reader thread.
 */
#include "gps/gps.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "gps/nmea_reading.h"
#include "platform/base/format.h"
#include "serial/com_obj.h"

namespace zeltrano {
namespace {

// A line on the service's standard output (its journal under systemd).
void SayOnServiceOutput(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output to a pipe or file is fully buffered, so without the flush a line could stay
  // unseen for a long time.
  std::fflush(stdout);
}

}  // namespace

// The callback goes through the virtual OnTimer, so an expiry reaches the derived receiver's
// override.
CGPS::CGPS(TimerFactory& timers)
    : watchdog_(timers.NewTimer([this] { OnTimer(kWatchdogTimerId); })) {}

CGPS::~CGPS() = default;

void CGPS::OnTimer(unsigned) {}

bool CGPS::StartWatchdog(std::chrono::milliseconds period) { return watchdog_->Start(period); }

void CGPS::StopWatchdog() { watchdog_->Stop(); }

CGPSGarmin::CGPSGarmin(SystemClock& clock, TimerFactory& timers, Beeper& beeper, CommPorts& ports)
    : CGPS(timers), clock_(clock), beeper_(beeper), ports_(ports) {}

CGPSGarmin::~CGPSGarmin() {
  // The port object goes first: its reader thread may be decoding a line
  // and so use receiverLock and restart the watchdog.
  comObj.reset();
  // Left to the base's destructor, the stop would come after this class's members are gone, and an
  // expiry could still use them.
  StopWatchdog();
}

std::string_view CGPSGarmin::GetNmeaField(std::string_view sentence, unsigned index) {
  return zeltrano::GetNmeaField(sentence, index);
}

ReceiverStatus CGPSGarmin::GetLocation(double& outLongitude, double& outLatitude,
                                       double& outAltitude, double& outGeoidSeparation,
                                       int32_t& outAltitudeValid, double& outHorizontalError,
                                       double& outVerticalError, int32_t& outErrorValid,
                                       SystemTime& outGpsTime, double& outPositionAge,
                                       int32_t& outFixCount) {
  std::lock_guard<std::mutex> guard(receiverLock);
  outLongitude = longitude;
  outLatitude = latitude;
  outAltitude = altitude;
  outGeoidSeparation = geoidSeparation;
  outHorizontalError = horizontalError;
  outVerticalError = verticalError;
  outAltitudeValid = altitudeValid;
  outErrorValid = errorValid;
  outFixCount = fixCount;
  if (std::optional<SystemTime> time = gpsTime.ToSystemTime()) outGpsTime = *time;

  // -1 stands for an unknown age. A clock that reads earlier than lastFixTime also gives a
  // negative age.
  outPositionAge = -1;
  if (lastFixTime.valid()) {
    DateTimeValue now = DateTimeValue::FromSystemTime(clock_.Now());
    if (now.valid()) {
      double days = now - lastFixTime;
      // Half a second away from zero, then truncation, rounds to the nearest second: 1.9999
      // becomes 2, and -2.6 becomes -3. Truncation alone would turn 1.9999 into 1.
      constexpr double kHalfSecond = 1.0 / 172800.0;
      double seconds = std::trunc((days + (days < 0 ? -kHalfSecond : kHalfSecond)) * 86400.0);
      constexpr double kMax = std::numeric_limits<int32_t>::max();
      constexpr double kMin = std::numeric_limits<int32_t>::min();
      outPositionAge = seconds > kMax ? kMax : seconds < kMin ? kMin : seconds;
    }
  }

  // A lost link outranks the validity flags. The values above are copied in either case, so the
  // caller must go by the status.
  if (linkAlive == 0) return kNoConnection;
  return rmcValid == 1 || ggaValid == 1 ? kPositionValid : kPositionInvalid;
}

ReceiverStatus CGPSGarmin::GetLocation(LocationRecord& r) {
  return GetLocation(r.longitude, r.latitude, r.altitude, r.geoidSeparation, r.altitudeValid,
                     r.horizontalError, r.verticalError, r.errorValid, r.gpsTime, r.positionAge,
                     r.fixCount);
}

int32_t CGPSGarmin::WaitForGpsTime(DateTimeValue& out) {
  // Both clock readings lose their milliseconds: a call at 10.9 s gets the deadline 13 and gives
  // up once the clock reads 14, after 3.1 s; a call at 10.0 s waits the full 4 s.
  DateTimeValue deadline = DateTimeValue::FromSystemTime(clock_.Now()).PlusDays(timeQueryTimeout);
  std::unique_lock<std::mutex> guard(receiverLock);
  // Raised under the lock, so that only a sentence decoded from now on answers, not a gpsTime
  // already held.
  timeQueryPending = 1;
  for (;;) {
    if (timeQueryPending == 0) {
      out = gpsTime;
      return 1;
    }
    // A notification sent while the lock is released finds no waiter; the flag still holds the
    // answer, and the next pass sees it after the pause.
    guard.unlock();
    DateTimeValue now = DateTimeValue::FromSystemTime(clock_.Now());
    guard.lock();
    if (now.valid() && deadline.valid() && now - deadline > 0) {
      timeQueryPending = 0;
      return 0;
    }
    // A sentence wakes the wait at once; the pause only paces the test of
    // the deadline, so the wait costs no processor time.
    timeQueryAnswered.wait_for(guard, std::chrono::milliseconds(20));
  }
}

void CGPSGarmin::SetReceiverOptions(ReceiverOptions options) {
  std::lock_guard<std::mutex> serialise(openPortLock_);
  pendingOptions_ = std::move(options);
  if (!comObj) ActivateOptions();
}

void CGPSGarmin::SetStatusLogNotes(std::vector<std::string> notes) {
  std::lock_guard<std::mutex> serialise(openPortLock_);
  statusLogNotes_ = std::move(notes);
}

void CGPSGarmin::ActivateOptions() {
  activeOptions_ = pendingOptions_;
  // The default goes into the active copy only; pendingOptions_ keeps its empty list.
  if (activeOptions_.talkers.empty()) activeOptions_.talkers = {"GP"};
  timeSocket_.reset();
  sampleChooser_.reset();
  if (!activeOptions_.chronySocket.empty()) {
    timeSocket_ = std::make_unique<RefclockSocket>(activeOptions_.chronySocket);
    // The lock is for reading buildDate; the chooser itself needs none, as no reader thread runs
    // here.
    std::lock_guard<std::mutex> guard(receiverLock);
    sampleChooser_.emplace(buildDate);
  }
  refusalNoted_ = false;
  sendFailureNoted_ = false;
}

void CGPSGarmin::OfferTimeSample(const TimeFix& fix) {
  if (!timeSocket_ || !sampleChooser_) return;
  TimeSampleChoice choice = sampleChooser_->Offer(fix);
  if (choice.refusedDate && !refusalNoted_) {
    refusalNoted_ = true;
    std::optional<SystemTime> build = sampleChooser_->buildDate().ToSystemTime();
    SayOnServiceOutput(StringPrintf(
        "Chrony Socket '%s': no sample from the receiver's date %s UTC, which does not lie "
        "within 1024 weeks of this program's build date %04d-%02d-%02d.",
        timeSocket_->path().c_str(), choice.refusedDate->c_str(), build ? build->year : 0,
        build ? build->month : 0, build ? build->day : 0));
  }
  if (!choice.sample) return;
  std::string error;
  // Send comes first in the condition, so samples are still sent after a failure has been noted;
  // the flag silences only the message.
  if (timeSocket_->Send(*choice.sample, error) || sendFailureNoted_) return;
  sendFailureNoted_ = true;
  SayOnServiceOutput("Chrony Socket '" + timeSocket_->path() + "': " + error + ".");
}

}  // namespace zeltrano
