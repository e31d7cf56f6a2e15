// Asking through the command pipe.

#include <chrono>

#include "platform/base/win32_error.h"
#include "platform/pipes/named_pipe.h"
#include "service/command_pipe.h"
#include "tools/client/location_reply.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

// How long to wait while another client holds the pipe, and for the reply.
constexpr WaitLimit kBusyWait = 3s;
constexpr WaitLimit kReplyWait = 5s;

std::string PipePath() { return NamedPipePath(kCommandPipeName).value_or(kCommandPipeName); }

enum class Outcome { kAnswered, kEndedAtOnce, kFailed };

Outcome AskOnce(LocationReply& reply, std::string& error) {
  std::unique_ptr<NamedPipeClient> pipe = NamedPipeClient::Open(kCommandPipeName, kBusyWait);
  if (!pipe) {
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
    return Outcome::kFailed;
  }

  const std::string command = kGetPositionCommand;
  if (!pipe->Write(command.data(), command.size(), kReplyWait)) {
    error = "the Zeltrano service closed the command pipe before the question was sent";
    return Outcome::kEndedAtOnce;
  }
  size_t received = 0;
  if (pipe->ReadExactly(reply.bytes.data(), reply.bytes.size(), kReplyWait, &received)) {
    UnpackLocationRecord(reply.bytes.data(), &reply.status);
    return Outcome::kAnswered;
  }
  if (GetLastError() == kErrorTimeout) {
    error = "the Zeltrano service did not answer within 5 seconds";
    return Outcome::kFailed;
  }
  error = "the Zeltrano service ended the connection after " + std::to_string(received) + " of " +
          std::to_string(kLocationRecordSize) + " bytes of its reply";
  return received == 0 ? Outcome::kEndedAtOnce : Outcome::kFailed;
}

}  // namespace

bool AskThroughPipe(LocationReply& reply, std::string& error) {
  // A connection taken in the instant in which the server stops listening
  // ends before any reply; asking once more then waits for the pipe.
  Outcome outcome = AskOnce(reply, error);
  if (outcome == Outcome::kEndedAtOnce) outcome = AskOnce(reply, error);
  return outcome == Outcome::kAnswered;
}

}  // namespace zeltrano
