/*
 * Polls the service and prints a reply only when its record brings news, by comparing copies in
 * which the position's age is blanked out.
 */
#include "tools/client/watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tools/client/ask_window.h"
#include "tools/client/location_reply.h"
#include "tools/client/reply_format.h"

namespace zeltrano {
namespace {

// Where the position's age lies in the record.
constexpr size_t kAgeOffset = 48;
constexpr size_t kAgeSize = 8;

// The record without the position's age.
LocationWire Comparable(const LocationReply& reply) {
  LocationWire bytes = reply.bytes;
  std::fill_n(bytes.begin() + kAgeOffset, kAgeSize, 0);
  return bytes;
}

}  // namespace

int WatchLocation(bool window, long count, double interval) {
  bool answered = false;
  LocationWire last{};
  long printed = 0;
  // The step clears `first` on `continue` too, so an unchanged record also leads to a sleep before
  // the next question.
  for (bool first = true; count == 0 || printed < count; first = false) {
    if (!first) std::this_thread::sleep_for(std::chrono::duration<double>(interval));
    LocationReply reply;
    std::string error;
    if (!(window ? AskThroughWindow(reply, error) : AskThroughPipe(reply, error))) {
      std::fprintf(stderr, "zeltrano-client: %s\n", error.c_str());
      break;
    }
    LocationWire now = Comparable(reply);
    // Without `answered`, a first record of zeros would equal the initial `last` and never be
    // printed.
    if (answered && now == last) continue;
    answered = true;
    last = now;
    std::fputs(FormatJson(reply).c_str(), stdout);
    // Into a pipe, stdout is buffered in blocks; the flush lets a script see each line at once.
    std::fflush(stdout);
    ++printed;
  }
  return answered ? 0 : 1;
}

}  // namespace zeltrano
