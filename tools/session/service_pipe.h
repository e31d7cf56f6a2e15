#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "gps/location_record.h"
#include "service/status_lines_reply.h"

namespace zeltrano {

// The companion's questions to the service's command pipe. Each question
// opens its own connection and closes it before it returns, so the
// companion holds nothing on the pipe between questions; and each is
// bounded as a whole: a service that is not there, a pipe that stays busy
// or a reply that does not come give nothing within kQuestionLimit.
inline constexpr std::chrono::milliseconds kQuestionLimit{900};
// Of that, how long to wait for a pipe that serves another client (it
// keeps a client up to 1 s after its last reply).
inline constexpr std::chrono::milliseconds kBusyPipeWait{600};

// "GetPosition": the 88 bytes with the ReceiverStatus in their trailer.
std::optional<LocationWire> AskServiceForPosition(const std::string& pipeName);

// "GetStatusLines": the five lines of the status window.
std::optional<StatusLinesText> AskServiceForStatusLines(const std::string& pipeName);

}  // namespace zeltrano
