// Asking through the window message, in plain C++.

#include "tools/client/ask_window.h"

#include <chrono>
#include <cstring>

#include "platform/base/win32_error.h"
#include "ui/gps_request.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// The status window waits up to 2 seconds for our answer; the whole
// request gets a little more than that.
constexpr std::chrono::milliseconds kRequestWait = 5s;

constexpr char kClientClass[] = "ZeltranoClient";

// The client window: takes one location record, from the status window
// that was asked and from no other. The layer vouches that the sender of
// WM_COPYDATA owns the window named in wParam.
class ReplyWindow final : public WindowProcedure {
 public:
  explicit ReplyWindow(WindowHandle server) : server_(server) {}

  LResult WindowProc(WindowHandle, const WindowMessage& message) override {
    if (message.message != kWmCopyData || message.copyData == nullptr || message.wParam != server_) return 0;
    const CopyData& data = *message.copyData;
    if (data.dwData != kLocationDataKind || data.cbData != kLocationRecordSize) return 0;
    std::memcpy(record.data(), data.lpData, record.size());
    received = true;
    return static_cast<LResult>(kLocationDataKind);
  }

  LocationWire record{};
  bool received = false;

 private:
  WindowHandle server_;
};

}  // namespace

bool AskThroughWindow(LocationReply& reply, std::string& error) {
  return AskThroughWindow(WindowSystem::WithoutEventLoop(), reply, error);
}

bool AskThroughWindow(WindowSystem& windows, LocationReply& reply, std::string& error) {
  const WindowHandle server = windows.FindWindow(kStatusWindowClass);
  if (server == 0) {
    error = std::string("the Zeltrano service cannot be reached: there is no window of class \"") +
            kStatusWindowClass + "\" " + WindowsPlace() + " (is the service running?)";
    return false;
  }
  ReplyWindow client(server);
  const WindowHandle me = windows.CreateWindow(kClientClass, client);
  if (me == 0) {
    error = "cannot make a window to receive the reply " + WindowsPlace() + ": ";
    AppendSystemErrorText(error, GetLastError());
    return false;
  }
  // The service may run as another user than the client.
  windows.AllowMessageFromOtherUsers(me, kWmCopyData);
  LResult result = 0;
  const bool answered = windows.SendMessageTimeout(server, {kGpsRequestMessage, me, 0, nullptr}, kRequestWait, &result);
  const uint32_t sendError = GetLastError();
  windows.DestroyWindow(me);

  if (!answered) {
    error = sendError == kErrorTimeout ? "the Zeltrano status window did not answer within 5 seconds"
                                       : "the Zeltrano status window went away before it answered";
    return false;
  }
  if (!client.received) {
    error = "the Zeltrano status window answered " + std::to_string(result) + " but sent no location record";
    return false;
  }
  // The result is the receiver's status only when the status window got our
  // acknowledgement of the record; otherwise it is 0 and the record proves
  // nothing about the receiver.
  if (result < kPositionValid || result > kNoConnection) {
    error = "the Zeltrano status window sent a location record but answered " + std::to_string(result) +
            " instead of a receiver status (1 to 3): its wait for our acknowledgement failed";
    return false;
  }
  reply.bytes = client.record;
  reply.status = static_cast<int32_t>(result);
  return true;
}

}  // namespace zeltrano
