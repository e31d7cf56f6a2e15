#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gps/gps.h"
#include "gps/nmea_decoder.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"

namespace zeltrano {

// A receiver built on 1 December 2026, on a test clock (15 December 2026,
// 12:00:00 UTC), whose watchdog only expires when a test fires it.
class ReceiverTest : public testing::Test {
 protected:
  ReceiverTest() { gps.buildDate = kBuildDate; }

  void Feed(const std::string& line) { DecodeNmeaLine(line + "\r\n", &gps); }

  LocationRecord Location(ReceiverStatus* status = nullptr) {
    LocationRecord record;
    ReceiverStatus result = gps.GetLocation(record);
    if (status != nullptr) *status = result;
    return record;
  }

  static inline const DateTimeValue kBuildDate = DateTimeValue::FromFields(2026, 12, 1, 0, 0, 0);

  TestClock clock{{2026, 12, 0, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};
};

}  // namespace zeltrano
