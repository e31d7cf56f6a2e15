#pragma once

#include <cstddef>
#include <string>

#include "gps/location_record.h"
#include "platform/pipes/named_pipe.h"

namespace zeltrano {

// A client's question "GetPosition" to the command pipe: on a connection
// of its own, closed before the answer returns, within bounds: a client
// never waits longer than busyWait + replyWait in all.
struct PositionQuestionLimits {
  // For a pipe that serves another client.
  WaitLimit busyWait;
  // For sending the question and reading the reply, once connected.
  WaitLimit replyWait;
};

enum class PositionAnswer {
  kAnswered,      // the 88 bytes are in the reply
  kNotConnected,  // the pipe could not be opened; GetLastError says why
  kNotSent,       // the connection ended before the question was sent
  kNoReply,       // the time ran out before the whole reply came
  kCutReply,      // the connection ended after `received` bytes of the reply
};

// Asks the pipe `pipeName`. A connection that ends before any byte of the
// reply (one taken in the instant in which the server let its client go)
// is followed by one more, which waits for the pipe within what is left
// of the time; the answer is that of the last connection.
PositionAnswer AskPipeForPosition(const std::string& pipeName, const PositionQuestionLimits& limits,
                                  LocationWire& reply, size_t* received);

}  // namespace zeltrano
