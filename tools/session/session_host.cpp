/*
 * Answers location requests from a short-lived copy of the pipe's last answer and asks again once
 * that copy is too old.
 */
#include "tools/session/session_host.h"

#include "gps/date_time_value.h"

namespace zeltrano {

LocationRecord RecordBeforeAnySentence() {
  LocationRecord record;
  record.positionAge = -1;
  if (std::optional<SystemTime> time = DateTimeValue::FromDate(0).ToSystemTime()) record.gpsTime = *time;
  return record;
}

int32_t SessionHost::GetLocation(LocationRecord& record) {
  const Clock::time_point now = now_();
  // A copy 100 ms old is still used, one of 101 ms is not; a clock that went back also leads to a
  // new question.
  if (!askedAt_ || now - *askedAt_ > kFreshFor || now < *askedAt_) {
    // Set before asking, so that a failed question leaves this answer, which is then kept for
    // kFreshFor like any other.
    record_ = RecordBeforeAnySentence();
    status_ = kNoConnection;
    if (std::optional<LocationWire> wire = askPosition_ ? askPosition_() : std::nullopt) {
      int32_t status = 0;
      record_ = UnpackLocationRecord(wire->data(), &status);
      status_ = status;
    }
    // The copy ages from the moment the answer came.
    askedAt_ = now_();
  }
  record = record_;
  return status_;
}

}  // namespace zeltrano
