/*
 * Packs the status lines into one reply of limited size and unpacks such a reply again. The
 * encoder shares out the space before it writes anything; the decoder consumes the view from the
 * front and checks each count against the bytes still left.
 */
#include "service/status_lines_reply.h"

#include <algorithm>

namespace zeltrano {

std::string EncodeStatusLinesReply(const StatusLinesText& lines) {
  // What each line may keep: the later lines first, line 1 the rest.
  std::array<size_t, kStatusLinesInReply> kept{};
  size_t room = kStatusLinesReplyLimit - 4 * kStatusLinesInReply;
  // The test comes before the decrement, so the unsigned index runs from 4 to 0 and the loop ends
  // without using a wrapped value.
  for (size_t i = kStatusLinesInReply; i-- > 0;) {
    kept[i] = std::min(lines[i].size(), room);
    room -= kept[i];
  }
  std::string reply;
  for (size_t i = 0; i < kStatusLinesInReply; ++i) {
    const uint32_t size = static_cast<uint32_t>(kept[i]);
    for (int shift = 0; shift < 32; shift += 8) reply.push_back(static_cast<char>((size >> shift) & 0xFF));
    reply.append(lines[i], 0, kept[i]);
  }
  return reply;
}

uint32_t StatusLineLength(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Reading byte by byte makes the result independent of the machine's byte order and of the
  // alignment of `bytes`.
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

std::optional<StatusLinesText> DecodeStatusLinesReply(std::string_view reply) {
  StatusLinesText lines;
  for (std::string& line : lines) {
    if (reply.size() < 4) return std::nullopt;
    const uint32_t size = StatusLineLength(reply.data());
    reply.remove_prefix(4);
    if (size > kStatusLineLimit || size > reply.size()) return std::nullopt;
    line.assign(reply.substr(0, size));
    reply.remove_prefix(size);
  }
  // Bytes left after the fifth line mean that this is not exactly one reply.
  if (!reply.empty()) return std::nullopt;
  return lines;
}

}  // namespace zeltrano
