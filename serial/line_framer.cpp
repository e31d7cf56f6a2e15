#include "serial/line_framer.h"

#include <algorithm>
#include <cstring>

namespace zeltrano {

void LineFramer::Append(std::string_view chunk, int64_t arrival) {
  const void* zero = std::memchr(chunk.data(), '\0', chunk.size());
  size_t length = zero == nullptr ? chunk.size()
                                  : static_cast<size_t>(static_cast<const char*>(zero) - chunk.data());
  if (length == 0) return;
  arrivals_.emplace_back(pendingText_.size(), arrival);
  pendingText_.append(chunk.data(), length);
}

std::optional<int64_t> LineFramer::ArrivalOf(size_t offset) const {
  if (offset >= deliveredSize_) return std::nullopt;
  size_t at = deliveredStart_ + offset;
  auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), at,
                                [](size_t place, const auto& entry) { return place < entry.first; });
  if (after == arrivals_.begin()) return std::nullopt;
  return std::prev(after)->second;
}

void LineFramer::Drop(size_t count) {
  if (count == 0) return;
  pendingText_.erase(0, count);
  // The chunk that held the first byte kept stays, beginning at 0.
  auto after = std::upper_bound(arrivals_.begin(), arrivals_.end(), count,
                                [](size_t place, const auto& entry) { return place < entry.first; });
  arrivals_.erase(arrivals_.begin(), after == arrivals_.begin() ? after : std::prev(after));
  for (auto& entry : arrivals_) entry.first = entry.first > count ? entry.first - count : 0;
  if (pendingText_.empty()) arrivals_.clear();
}

void LineFramer::Frame(const Deliver& deliver) {
  // Lines are cut from `start` on and removed in one step at the end, so a
  // pass over many lines moves the remaining text once.
  size_t start = 0;
  const size_t end = pendingText_.size();
  while (start < end) {
    const char* first = pendingText_.data() + start;
    const void* feed = std::memchr(first, '\n', end - start);
    if (feed == nullptr) break;
    size_t i = static_cast<size_t>(static_cast<const char*>(feed) - first);
    if (i == 0) break;                // a line feed at the start blocks cutting
    if (i + 2 >= end - start) break;  // two characters must follow it
    lineText_.assign(first, i + 1);
    deliveredStart_ = start;
    deliveredSize_ = i + 1;
    start += i + 1;
    deliver(lineText_);
  }
  deliveredSize_ = 0;
  Drop(start);
  if (pendingText_.size() > kOverflowLength) {
    deliveredStart_ = 0;
    deliveredSize_ = pendingText_.size();
    deliver(pendingText_);
    deliveredSize_ = 0;
    pendingText_.clear();
    arrivals_.clear();
  }
}

}  // namespace zeltrano
