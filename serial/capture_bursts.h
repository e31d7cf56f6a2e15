#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {

// What a receiver sends in one second: its sentences, each ending in CR LF.
struct CaptureBurst {
  std::string bytes;
  int sentences = 0;
};

// A receiver capture (one sentence a line, line ends LF or CR LF, comment
// lines beginning with '#') cut into the bursts that the receiver sent
// once a second. Blank and comment lines are left out. A burst ends before
// a $xxRMC or $xxGGA sentence whose kind the burst already holds, or whose
// time field names another second than the burst's.
std::vector<CaptureBurst> CaptureBursts(std::string_view capture);

}  // namespace zeltrano
