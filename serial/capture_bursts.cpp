/*
 * Cuts a recorded receiver stream into one-second bursts in a single pass over its lines. A fix
 * sentence that repeats a kind or changes the time closes the open burst before it is added; other
 * sentences join whatever burst is open. The helpers return views into the capture, while the
 * bursts own their bytes.
 */
#include "serial/capture_bursts.h"

namespace zeltrano {
namespace {

// "RMC" or "GGA" for a fix sentence of any talker, else empty.
std::string_view FixKind(std::string_view sentence) {
  if (sentence.size() < 6 || sentence[0] != '$') return {};
  std::string_view kind = sentence.substr(3, 3);
  if (kind != "RMC" && kind != "GGA") return {};
  // "$GPRMC" alone passes, but a longer type such as "$GPRMCX" is refused.
  if (sentence.size() > 6 && sentence[6] != ',') return {};
  return kind;
}

// Field 1, the time of a fix sentence.
std::string_view TimeField(std::string_view sentence) {
  size_t first = sentence.find(',');
  if (first == std::string_view::npos) return {};
  // In "$GPRMC,123519,A" the commas stand at 6 and 13, which gives "123519".
  size_t second = sentence.find_first_of(",*", first + 1);
  if (second == std::string_view::npos) second = sentence.size();
  return sentence.substr(first + 1, second - first - 1);
}

}  // namespace

std::vector<CaptureBurst> CaptureBursts(std::string_view capture) {
  std::vector<CaptureBurst> bursts;
  CaptureBurst current;
  std::string burstTime;
  bool hasRmc = false;
  bool hasGga = false;
  auto finish = [&] {
    if (current.sentences > 0) bursts.push_back(std::move(current));
    // The move leaves the old sentence count behind, so the whole burst is reset.
    current = CaptureBurst();
    burstTime.clear();
    hasRmc = hasGga = false;
  };

  size_t start = 0;
  while (start < capture.size()) {
    size_t end = capture.find('\n', start);
    if (end == std::string_view::npos) end = capture.size();
    std::string_view line = capture.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;

    std::string_view kind = FixKind(line);
    if (!kind.empty()) {
      std::string_view time = TimeField(line);
      bool& seen = kind == "RMC" ? hasRmc : hasGga;
      bool otherSecond = !time.empty() && !burstTime.empty() && time != burstTime;
      if (seen || otherSecond) finish();
      (kind == "RMC" ? hasRmc : hasGga) = true;
      if (burstTime.empty()) burstTime = time;
    }
    current.bytes.append(line);
    current.bytes.append("\r\n");
    ++current.sentences;
  }
  // No later fix closes the last burst; an empty capture adds none.
  finish();
  return bursts;
}

}  // namespace zeltrano
