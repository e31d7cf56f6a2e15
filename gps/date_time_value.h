#pragma once

#include <optional>

#include "platform/time/system_time.h"

namespace zeltrano {

// A date and time of day to the whole second, with a state: valid, invalid
// or not set. The value is an OLE Automation date; it is valid exactly when
// it names a real calendar date of the years 100 to 9999 and a time of day.
class DateTimeValue {
 public:
  enum class State { kValid, kInvalid, kNull };

  // Not set.
  DateTimeValue() = default;

  static DateTimeValue FromDate(double oleDate);
  // Milliseconds are dropped; anything else out of range makes it invalid.
  static DateTimeValue FromSystemTime(const SystemTime& time);
  static DateTimeValue FromFields(int year, int month, int day, int hour, int minute, int second);

  State state() const { return state_; }
  bool valid() const { return state_ == State::kValid; }
  double date() const { return date_; }

  // The calendar fields with the day of week; none unless valid.
  std::optional<SystemTime> ToSystemTime() const;

  // Difference in days; both must be valid.
  friend double operator-(const DateTimeValue& a, const DateTimeValue& b);
  // Moved by `days`; invalid if the result leaves the years 100 to 9999.
  DateTimeValue PlusDays(double days) const;

 private:
  State state_ = State::kNull;
  double date_ = 0;
};

}  // namespace zeltrano
