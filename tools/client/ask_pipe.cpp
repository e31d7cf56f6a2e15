// Asking through the command pipe.

#include <chrono>

#include "platform/base/win32_error.h"
#include "platform/pipes/named_pipe.h"
#include "service/command_pipe.h"
#include "service/command_pipe_question.h"
#include "tools/client/location_reply.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// How long to wait while another client holds the pipe, and for the reply.
constexpr WaitLimit kBusyWait = 3s;
// The messages below spell out both limits as 3 and 5 seconds, so they must change together with
// these constants.
constexpr WaitLimit kReplyWait = 5s;

// Falls back to the bare pipe name, so a message can still name the pipe when no path can be
// formed.
std::string PipePath() { return NamedPipePath(kCommandPipeName).value_or(kCommandPipeName); }

}  // namespace

bool AskThroughPipe(LocationReply& reply, std::string& error) {
  // Used only for a reply that broke off, to say how far it came.
  size_t received = 0;
  switch (AskPipeForPosition(kCommandPipeName, {kBusyWait, kReplyWait}, reply.bytes, &received)) {
    case PositionAnswer::kAnswered:
      // The record carries the status itself, so it is unpacked from the bytes just read.
      UnpackLocationRecord(reply.bytes.data(), &reply.status);
      return true;
    case PositionAnswer::kNotConnected:
      // The code is saved before any message is built, since PipePath() and the string work could
      // change the last error.
      switch (uint32_t code = GetLastError()) {
        case kErrorFileNotFound:
        case kErrorPathNotFound:
          error = "the Zeltrano service cannot be reached: there is no command pipe " + PipePath() +
                  " (is the service running?)";
          break;
        case kErrorPipeBusy:
          error = "the Zeltrano service cannot be reached: its command pipe " + PipePath() +
                  " stayed busy for 3 seconds (its line of waiting clients is full, or the service has ended)";
          break;
        default:
          error = "the Zeltrano service cannot be reached: " + PipePath();
          AppendSystemErrorText(error += ": ", code);
          break;
      }
      return false;
    case PositionAnswer::kNotSent:
      error = "the Zeltrano service closed the command pipe before the question was sent";
      return false;
    case PositionAnswer::kNoReply:
      error = "the Zeltrano service did not answer within 5 seconds";
      return false;
    // Leaves the outer switch for the message below; the breaks further up leave only the inner
    // one.
    case PositionAnswer::kCutReply:
      break;
  }
  // With 40 bytes received it reads "after 40 of 88 bytes".
  error = "the Zeltrano service ended the connection after " + std::to_string(received) + " of " +
          std::to_string(kLocationRecordSize) + " bytes of its reply";
  return false;
}

}  // namespace zeltrano
