#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/windows/window_system.h"

namespace zeltrano {

// What travels between processes for one window message: a request
// packet from the sender to the window's endpoint and, unless the message
// was posted, one reply packet back. Both ends are on the same machine, so
// numbers are in the machine's byte order.

struct WindowRequest {
  bool posted = false;  // no reply expected
  WindowHandle target = 0;
  uint32_t message = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  uint64_t dataKind = 0;       // dwData of WM_COPYDATA
  std::vector<uint8_t> data;   // the bytes of WM_COPYDATA
};

struct WindowReply {
  uint32_t error = 0;  // a Win32 code; 0 when the procedure ran
  LResult result = 0;
};

constexpr size_t kWindowRequestHeaderSize = 48;
constexpr size_t kWindowReplySize = 16;

// The request's header; the data bytes follow it in the same packet.
std::array<uint8_t, kWindowRequestHeaderSize> EncodeWindowRequestHeader(const WindowRequest& request);

// A whole request packet; none when the packet is not one (wrong size,
// marker or flags, or more data than WindowSystem::kMaxCopyDataBytes).
std::optional<WindowRequest> DecodeWindowRequest(std::span<const uint8_t> packet);

std::array<uint8_t, kWindowReplySize> EncodeWindowReply(const WindowReply& reply);
std::optional<WindowReply> DecodeWindowReply(std::span<const uint8_t> packet);

}  // namespace zeltrano
