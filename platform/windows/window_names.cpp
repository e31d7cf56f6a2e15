/*
 * Builds window handles and the file names that carry them, and reads those names back. The
 * parsers take only the spelling that the builders write, so each handle has a single name.
 */
#include "platform/windows/window_names.h"

#include <charconv>

namespace zeltrano {

// Process 5 with serial 1027 gives 5 * 1024 + 3 = 5123: serials that are 1024 apart share a
// handle.
WindowHandle MakeWindowHandle(uint32_t processId, uint32_t serial) {
  return (static_cast<WindowHandle>(processId) << kWindowSerialBits) | (serial & (kWindowSerialCount - 1));
}

uint32_t ProcessOfWindowHandle(WindowHandle window) {
  return static_cast<uint32_t>(window >> kWindowSerialBits);
}

std::string WindowEndpointName(WindowHandle window) { return std::to_string(window); }

std::optional<WindowHandle> ParseWindowEndpointName(std::string_view name) {
  // 20 digits are the most a 64-bit number needs; a leading zero would give a handle a second
  // name.
  if (name.empty() || name.size() > 20 || name[0] == '0') return std::nullopt;
  WindowHandle window = 0;
  auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), window);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return window;
}

std::optional<std::string> ClassMarkerPrefix(std::string_view className) {
  if (className.empty() || className.size() > kMaxWindowClassBytes) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string prefix;
  prefix.reserve(2 * className.size() + 1);
  for (char c : className) {
    // Unsigned, so that bytes above 127 do not become negative indexes.
    auto byte = static_cast<unsigned char>(c);
    prefix += kHex[byte >> 4];
    prefix += kHex[byte & 15];
  }
  // Ends the class part, so "41." for class A does not match "4142." for AB.
  prefix += '.';
  return prefix;
}

std::string ClassMarkerName(std::string_view prefix, WindowHandle window) {
  return std::string(prefix) + WindowEndpointName(window);
}

std::optional<WindowHandle> ParseClassMarkerName(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  return ParseWindowEndpointName(name.substr(prefix.size()));
}

}  // namespace zeltrano
