/*
 * Keeps a UTC time in memory behind the SystemClock interface. One mutex guards the time, the list
 * of requests and the refusal switch, so the test and the code it drives may use different
 * threads. Set goes on record, while SetNow and AdvanceSeconds move the time without a trace in
 * Sets.
 */
#pragma once

#include <cmath>
#include <mutex>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/time/ole_date.h"
#include "platform/time/system_clock.h"

namespace zeltrano {

// A clock that tests set and advance; it records every Set and may refuse
// them. It never touches the machine's clock.
class TestClock final : public SystemClock {
 public:
  // The initialiser follows the field order, day of week before day: Tuesday, 15 December 2026,
  // 12:00.
  explicit TestClock(SystemTime start = {2026, 12, 2, 15, 12, 0, 0, 0}) : now_(start) {
    Normalise(now_);
  }

  SystemTime Now() override {
    std::lock_guard<std::mutex> guard(lock_);
    return now_;
  }

  bool Set(const SystemTime& time) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded first and as passed, so a refused request shows up in Sets too.
    sets_.push_back(time);
    if (refuseSets_) {
      SetLastError(kErrorPrivilegeNotHeld);
      return false;
    }
    now_ = time;
    Normalise(now_);
    return true;
  }

  void SetNow(SystemTime time) {
    std::lock_guard<std::mutex> guard(lock_);
    Normalise(time);
    now_ = time;
  }

  void AdvanceSeconds(double seconds) {
    std::lock_guard<std::mutex> guard(lock_);
    double date = LinearFromVariantTime(*SystemTimeToVariantTime(now_));
    date += (now_.milliseconds / 1000.0 + seconds) / 86400.0;
    // The slack keeps rounding error from losing a second: 43199.9999999 counts as 43200.
    double whole = std::floor(date * 86400.0 + 1e-6);
    SystemTime next = *VariantTimeToSystemTime(VariantTimeFromLinear(whole / 86400.0));
    // Where the slack raised the second, the fraction is slightly negative: -0.001 ms + 0.5 still
    // truncates to 0.
    next.milliseconds = static_cast<uint16_t>((date * 86400.0 - whole) * 1000.0 + 0.5) % 1000;
    now_ = next;
  }

  void RefuseSets(bool refuse) {
    std::lock_guard<std::mutex> guard(lock_);
    refuseSets_ = refuse;
  }

  std::vector<SystemTime> Sets() {
    std::lock_guard<std::mutex> guard(lock_);
    return sets_;
  }

 private:
  // The variant form carries no day of week, so the caller's is replaced by one that fits the
  // date. The milliseconds are put back afterwards; a time that does not convert stays as it was.
  static void Normalise(SystemTime& time) {
    uint16_t ms = time.milliseconds;
    if (auto date = SystemTimeToVariantTime(time)) {
      time = *VariantTimeToSystemTime(*date);
      time.milliseconds = ms;
    }
  }

  std::mutex lock_;
  SystemTime now_;
  std::vector<SystemTime> sets_;
  bool refuseSets_ = false;
};

}  // namespace zeltrano
