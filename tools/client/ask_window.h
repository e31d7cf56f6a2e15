#pragma once

#include <string>

#include "platform/windows/window_system.h"
#include "tools/client/location_reply.h"

namespace zeltrano {

// Asks through the window message: finds the status window by its class,
// sends it the location request with a window of our own, takes the record
// from the WM_COPYDATA that comes back while the request waits, and answers
// 45054. The status is the request's result. False with a message for the
// user in `error` when there is no status window, it does not answer, no
// record came, or the answer is no receiver status (the status window's
// wait for our acknowledgement failed).
bool AskThroughWindow(LocationReply& reply, std::string& error);
bool AskThroughWindow(WindowSystem& windows, LocationReply& reply, std::string& error);

}  // namespace zeltrano
