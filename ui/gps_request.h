#pragma once

#include <chrono>
#include <cstdint>

#include "platform/windows/window_system.h"
#include "ui/status_window_host.h"

namespace zeltrano {

// The location request that client programs send to the status window,
// which they find by its class: message 4858 with the client's window in wParam. The window answers with
// WM_COPYDATA to that client window, carrying the 88-byte location record
// (trailer 0) marked 45054, and the request's result is the ReceiverStatus
// once the client has answered 45054, else 0.
constexpr char kStatusWindowClass[] = "GPS:RaRoridOved?";
constexpr uint32_t kGpsRequestMessage = 4858;
constexpr uint64_t kLocationDataKind = 45054;

// How long the status window waits for a client to take its reply. The
// window's thread serves nothing else but nested requests meanwhile, so a
// client that never answers must not hold it for long; one that answers
// later counts as not acknowledged.
constexpr std::chrono::milliseconds kGpsReplyTimeout{2000};

// OnGpsRequest of the status window `self`: logs the request when the
// message log is open, sends the record to the client window `wParam` and
// returns the result. A failed log write ends the request with result 0;
// it is reported on standard error.
LResult AnswerGpsRequest(WindowSystem& windows, WindowHandle self, StatusWindowHost& host, WParam wParam,
                         LParam lParam, std::chrono::milliseconds replyTimeout = kGpsReplyTimeout);

}  // namespace zeltrano
