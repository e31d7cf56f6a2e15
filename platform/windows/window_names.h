#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/windows/window_system.h"

namespace zeltrano {

// How windows appear in <runtime>/windows/: each live window has a socket
// named after its handle, and a marker "<class in hex>.<handle>" by which
// it is found through its class name.

// Handles hold the owning process's id above a per-process serial number
// of 10 bits, so that processes never compete for a handle; Linux process
// ids have at most 22 bits, so a handle fits into 32 bits and is never 0.
constexpr unsigned kWindowSerialBits = 10;
constexpr uint32_t kWindowSerialCount = 1u << kWindowSerialBits;

WindowHandle MakeWindowHandle(uint32_t processId, uint32_t serial);
uint32_t ProcessOfWindowHandle(WindowHandle window);

// The socket's file name: the handle in decimal.
std::string WindowEndpointName(WindowHandle window);

// The handle that an endpoint file name stands for; none for any other name.
std::optional<WindowHandle> ParseWindowEndpointName(std::string_view name);

constexpr size_t kMaxWindowClassBytes = 100;

// "<class in hex>." for a class name of 1 to kMaxWindowClassBytes bytes.
std::optional<std::string> ClassMarkerPrefix(std::string_view className);

// The marker of `window` in its class.
std::string ClassMarkerName(std::string_view prefix, WindowHandle window);

// The handle in a marker name that begins with `prefix`; none otherwise.
std::optional<WindowHandle> ParseClassMarkerName(std::string_view name, std::string_view prefix);

}  // namespace zeltrano
