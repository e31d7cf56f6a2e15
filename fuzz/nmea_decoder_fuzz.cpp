// Feeds arbitrary bytes to the receiver's decoder, line by line as the
// port's reader would, and checks that the location query still answers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gps/gps.h"
#include "gps/location_record.h"
#include "gps/nmea_decoder.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeltrano;
  TestClock clock{{2026, 12, 2, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  CGPSGarmin gps{clock, timers, beeper};

  // Each line keeps its line feed, as the framer delivers it; a last line
  // without one is fed as well.
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    size_t length = end == std::string_view::npos ? bytes.size() : end + 1;
    DecodeNmeaLine(std::string(bytes.substr(0, length)), &gps);
    bytes.remove_prefix(length);
  }
  // The watchdog's expiry runs on whatever the lines left behind.
  timers.Fire();

  LocationRecord record;
  gps.GetLocation(record);
  PackLocationRecord(record, 0);
  return 0;
}
