#include "serial/line_framer.h"

#include <cstring>

namespace zeltrano {

void LineFramer::Append(std::string_view chunk) {
  const void* zero = std::memchr(chunk.data(), '\0', chunk.size());
  size_t length = zero == nullptr ? chunk.size()
                                  : static_cast<size_t>(static_cast<const char*>(zero) - chunk.data());
  pendingText_.append(chunk.data(), length);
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
    start += i + 1;
    deliver(lineText_);
  }
  pendingText_.erase(0, start);
  if (pendingText_.size() > kOverflowLength) {
    deliver(pendingText_);
    pendingText_.clear();
  }
}

}  // namespace zeltrano
