/*
 * Answers one location request within a single call: it checks the client's window, takes the
 * location from the host, sends it as WM_COPYDATA and turns the client's answer into the result.
 * Log lines mark the stages while the message log is open.
 */
#include "ui/gps_request.h"

#include "platform/base/format.h"

namespace zeltrano {

LResult AnswerGpsRequest(WindowSystem& windows, WindowHandle self, StatusWindowHost& host, WParam wParam,
                         LParam lParam, std::chrono::milliseconds replyTimeout) {
  if (host.IsMessageLogOpen()) {
    host.WriteMessageLog(StringPrintf("\r\nOnGpsRequest: wParam = %llu, isWnd = %u, lParam = %lu",
                                      static_cast<unsigned long long>(wParam),
                                      windows.IsWindow(wParam) ? 1u : 0u, static_cast<unsigned long>(lParam)));
  }
  // A handle that is no window ends the request here, after it was logged but before the location
  // is read.
  if (!windows.IsWindow(wParam)) return 0;
  if (host.IsMessageLogOpen()) host.WriteMessageLog("\r\nOnGpsRequest: Before GetLocation");

  // Each request has its own record, so that a request that arrives
  // while this one waits for its client leaves it alone.
  LocationRecord record;
  const int32_t status = host.GetLocation(record);
  // The trailer stays 0: the status travels only as the request's result.
  const LocationWire wire = PackLocationRecord(record, 0);
  const CopyData copyData{kLocationDataKind, wire.data(), static_cast<uint32_t>(wire.size())};

  if (host.IsMessageLogOpen()) {
    host.WriteMessageLog(StringPrintf("\r\nOnGpsRequest: Before Send WM_COPYDATA dwData = %u",
                                      static_cast<unsigned>(kLocationDataKind)));
  }
  LResult answer = 0;
  const bool answered = windows.SendMessageTimeout(wParam, {kWmCopyData, self, 0, &copyData}, replyTimeout, &answer);
  // A timeout or an answer other than 45054 gives 0; otherwise the status, say 3, is returned.
  const LResult result = answered && answer == static_cast<LResult>(kLocationDataKind) ? status : 0;

  if (host.IsMessageLogOpen()) {
    host.WriteMessageLog(StringPrintf("\r\nOnGpsRequest: SendMessage Status = %u", static_cast<unsigned>(result)));
  }
  return result;
}

}  // namespace zeltrano
