#include "service/status_lines_reply.h"

#include <cstring>

namespace zeltrano {

std::string EncodeStatusLinesReply(const StatusLinesText& lines) {
  std::string reply;
  for (const std::string& line : lines) {
    const uint32_t size = static_cast<uint32_t>(line.size());
    for (int shift = 0; shift < 32; shift += 8) reply.push_back(static_cast<char>((size >> shift) & 0xFF));
    reply += line;
  }
  return reply;
}

uint32_t StatusLineLength(const void* bytes) {
  const auto* b = static_cast<const uint8_t*>(bytes);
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
  if (!reply.empty()) return std::nullopt;
  return lines;
}

}  // namespace zeltrano
