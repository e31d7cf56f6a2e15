/*
 * Makes dates whose state is settled at construction by whether the platform can convert them.
 * FromFields ends in FromSystemTime, and PlusDays ends in FromDate, so a shifted date is checked
 * anew. Differences and shifts are computed on a linear day count, not on the OLE value.
 */
#include "gps/date_time_value.h"

#include "platform/time/ole_date.h"

namespace zeltrano {

DateTimeValue DateTimeValue::FromDate(double oleDate) {
  DateTimeValue value;
  value.date_ = oleDate;
  value.state_ = VariantTimeToSystemTime(oleDate) ? State::kValid : State::kInvalid;
  return value;
}

DateTimeValue DateTimeValue::FromSystemTime(const SystemTime& time) {
  DateTimeValue value;
  std::optional<double> date = SystemTimeToVariantTime(time);
  value.state_ = date ? State::kValid : State::kInvalid;
  value.date_ = date.value_or(0);
  return value;
}

DateTimeValue DateTimeValue::FromFields(int year, int month, int day, int hour, int minute,
                                        int second) {
  // Checked before the casts below, which would wrap: month 65548 would become 12 and pass as
  // December.
  auto inWord = [](int v) { return v >= 0 && v <= 0xFFFF; };
  if (!inWord(year) || !inWord(month) || !inWord(day) || !inWord(hour) || !inWord(minute) ||
      !inWord(second)) {
    DateTimeValue value;
    value.state_ = State::kInvalid;
    return value;
  }
  SystemTime time;
  time.year = static_cast<uint16_t>(year);
  time.month = static_cast<uint16_t>(month);
  time.day = static_cast<uint16_t>(day);
  time.hour = static_cast<uint16_t>(hour);
  time.minute = static_cast<uint16_t>(minute);
  time.second = static_cast<uint16_t>(second);
  return FromSystemTime(time);
}

std::optional<SystemTime> DateTimeValue::ToSystemTime() const {
  if (!valid()) return std::nullopt;
  return VariantTimeToSystemTime(date_);
}

// Before 30 December 1899 an OLE date's fraction still counts forward from midnight: -1.25 is
// 06:00 on the 29th, which is -0.75 in linear days. Subtracting the raw values would go wrong
// there.
double operator-(const DateTimeValue& a, const DateTimeValue& b) {
  return LinearFromVariantTime(a.date_) - LinearFromVariantTime(b.date_);
}

DateTimeValue DateTimeValue::PlusDays(double days) const {
  return FromDate(VariantTimeFromLinear(LinearFromVariantTime(date_) + days));
}

}  // namespace zeltrano
