#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zeltrano {

// Cuts the bytes that a port receives into lines, for the port's reader
// thread. Plain logic: no device, no thread, no lock.
//
// The rules the rest of the system sees:
// - a line is everything up to and including the first line feed, and it
//   is cut only once at least two more characters have arrived after that
//   line feed, so the newest complete sentence waits for the start of the
//   next one;
// - a line feed at the very start of the pending text blocks all cutting;
// - after a framing pass, a pending text longer than kOverflowLength is
//   delivered whole (whatever it holds) and emptied;
// - a zero byte ends what is taken of a chunk: neither it nor the bytes
//   after it in that chunk reach the pending text.
class LineFramer {
 public:
  static constexpr size_t kOverflowLength = 512;

  // Receives each delivered text; valid only for the call.
  using Deliver = std::function<void(const std::string& text)>;

  // Adds the bytes of `chunk` up to its first zero byte to the pending text.
  void Append(std::string_view chunk);

  // One framing pass: cuts and delivers lines in order, then applies the
  // overflow rule.
  void Frame(const Deliver& deliver);

  // The received bytes not yet delivered.
  const std::string& pending() const { return pendingText_; }

 private:
  std::string pendingText_;
  std::string lineText_;  // the line being delivered; reused at every cut
};

}  // namespace zeltrano
