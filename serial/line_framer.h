#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
//
// Each chunk may carry a stamp (the reader gives the time of the read that
// brought it), which the framer keeps for every byte of the chunk, so that
// a delivery can tell when any of its bytes came.
class LineFramer {
 public:
  static constexpr size_t kOverflowLength = 512;

  // Receives each delivered text; valid only for the call.
  using Deliver = std::function<void(const std::string& text)>;

  // Adds the bytes of `chunk` up to its first zero byte to the pending text,
  // each with the stamp `arrival`.
  void Append(std::string_view chunk, int64_t arrival = 0);

  // During a Deliver call of Frame: the stamp of the byte at `offset` of
  // the text being delivered. Empty outside a delivery and for an offset
  // beyond the text.
  std::optional<int64_t> ArrivalOf(size_t offset) const;

  // One framing pass: cuts and delivers lines in order, then applies the
  // overflow rule.
  void Frame(const Deliver& deliver);

  // The received bytes not yet delivered.
  const std::string& pending() const { return pendingText_; }

 private:
  // Removes the first `count` bytes of the pending text with their stamps.
  void Drop(size_t count);

  std::string pendingText_;
  std::string lineText_;  // the line being delivered; reused at every cut
  // Where each chunk's bytes begin in the pending text, with its stamp; in
  // order, the first at 0 while anything is pending.
  std::vector<std::pair<size_t, int64_t>> arrivals_;
  // The delivery in progress: its first byte's place in the pending text
  // and its length (0: none).
  size_t deliveredStart_ = 0;
  size_t deliveredSize_ = 0;
};

}  // namespace zeltrano
