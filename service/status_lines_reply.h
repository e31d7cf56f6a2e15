#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeltrano {

// The command pipe's second request word: "GetStatusLines" is answered
// with the five lines of the status window as the service would draw them
// at that moment (the receiver's last sentence or port message; port, rate
// and status; GPS time and height; position and age; accuracy), in CP1252.
// The reply is the five lines in that order, each as a 32-bit
// little-endian byte count followed by that many bytes of text, with no
// terminator: 20 bytes plus the texts. A line can hold any byte, carriage
// returns and line feeds among them. The whole reply is at most
// kStatusLinesReplyLimit bytes, the pipe's output buffer, so that writing
// it never waits for the client; a line 1 too long for that (a receiver's
// runaway line) is cut at its end.
inline constexpr const char* kGetStatusLinesCommand = "GetStatusLines";
inline constexpr size_t kStatusLinesInReply = 5;
inline constexpr size_t kStatusLinesReplyLimit = 1024;
// The longest line that a reader takes; the receiver's lines are far
// shorter.
inline constexpr uint32_t kStatusLineLimit = 64 * 1024;

using StatusLinesText = std::array<std::string, kStatusLinesInReply>;

// The reply's bytes for `lines`, within kStatusLinesReplyLimit: lines 5 to
// 2 keep what fits of them, line 1 what is left.
std::string EncodeStatusLinesReply(const StatusLinesText& lines);

// The lines of a whole reply; none when `reply` is not exactly one reply
// (too short, too long, or a line over kStatusLineLimit).
std::optional<StatusLinesText> DecodeStatusLinesReply(std::string_view reply);

// The byte count at the start of `bytes` (at least 4 of them).
uint32_t StatusLineLength(const void* bytes);

}  // namespace zeltrano
