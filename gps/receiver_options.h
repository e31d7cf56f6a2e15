#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// What the receiver takes beyond the four settings. The defaults are the
// plain behaviour: only the "GP" talker, no checksum test, no time samples.
struct ReceiverOptions {
  // Talker ids (two characters each) whose RMC and GGA sentences count as
  // $GPRMC and $GPGGA; "GN" makes $GNRMC one. Never empty.
  std::vector<std::string> talkers{"GP"};
  // true: a sentence whose checksum is present and wrong is ignored.
  bool verifyChecksum = false;
  // The path of a time daemon's reference-clock socket that receives one
  // sample per GPS second of fixes; empty: none is sent.
  std::string chronySocket;

  friend bool operator==(const ReceiverOptions&, const ReceiverOptions&) = default;
};

// The talker ids in `text`: words of two upper-case letters or digits,
// separated by blanks, commas or semicolons; other words are left out. A
// text with none gives {"GP"}.
std::vector<std::string> ParseNmeaTalkers(std::string_view text);

}  // namespace zeltrano
