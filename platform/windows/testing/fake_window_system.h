#pragma once

#include <cstdint>
#include <vector>

#include "platform/windows/window_system.h"

namespace zeltrano::testing {

// A window system in which one number is a window, and whose sends record
// what they carried and answer as the test says.
class FakeWindowSystem : public WindowSystem {
 public:
  struct Sent {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    uint64_t dataKind;
    std::vector<uint8_t> data;
    std::chrono::milliseconds timeout;
  };

  WindowHandle CreateWindow(const std::string&, WindowProcedure&) override { return 0; }
  bool DestroyWindow(WindowHandle) override { return false; }
  bool AllowMessageFromOtherUsers(WindowHandle, uint32_t) override { return false; }
  WindowHandle FindWindow(const std::string&) override { return 0; }
  bool IsWindow(WindowHandle window) override {
    ++isWindowCalls;
    return window != 0 && window == client;
  }
  bool SendMessageTimeout(WindowHandle window, const WindowMessage& message, std::chrono::milliseconds timeout,
                          LResult* result) override {
    Sent record{window, message.message, message.wParam, 0, {}, timeout};
    if (message.copyData != nullptr) {
      auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
      record.dataKind = message.copyData->dwData;
      record.data.assign(bytes, bytes + message.copyData->cbData);
    }
    sent.push_back(record);
    if (!answers) return false;
    *result = answer;
    return true;
  }
  bool PostMessage(WindowHandle, uint32_t, WParam, LParam) override { return false; }
  bool SetTimer(WindowHandle, uintptr_t, std::chrono::milliseconds) override { return false; }
  bool KillTimer(WindowHandle, uintptr_t) override { return false; }
  bool PumpMessages(std::chrono::milliseconds) override { return false; }

  WindowHandle client = 0;  // the one window
  bool answers = true;      // false: the send fails (no answer in time)
  LResult answer = 45054;
  std::vector<Sent> sent;
  int isWindowCalls = 0;
};

}  // namespace zeltrano::testing
