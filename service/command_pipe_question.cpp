/*
 * Asks for the position over a connection that lasts for one AskOnce call, and asks once more if
 * that connection ended before any reply byte came. Both attempts share one deadline, fixed at the
 * start, so the second gets only the time left. The step that failed decides the answer.
 */
#include "service/command_pipe_question.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/base/win32_error.h"
#include "service/command_pipe.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of the time; at least 1 ms, so that a read at the deadline
// still takes what has already come.
WaitLimit Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

PositionAnswer AskOnce(const std::string& pipeName, WaitLimit busyWait, WaitLimit replyWait,
                       Clock::time_point deadline, LocationWire& reply, size_t* received) {
  *received = 0;
  std::unique_ptr<NamedPipeClient> pipe = NamedPipeClient::Open(pipeName, busyWait);
  if (!pipe) return PositionAnswer::kNotConnected;
  // With a busyWait of 500 ms and a replyWait of 1000 ms, a connection made after 200 ms has its
  // reply due at 1200 ms; one made after 1100 ms is held to the deadline at 1500 ms.
  const Clock::time_point replyDue = std::min(Clock::now() + replyWait, deadline);
  const std::string command = kGetPositionCommand;
  if (!pipe->Write(command.data(), command.size(), Left(replyDue))) return PositionAnswer::kNotSent;
  if (pipe->ReadExactly(reply.data(), reply.size(), Left(replyDue), received)) return PositionAnswer::kAnswered;
  return GetLastError() == kErrorTimeout ? PositionAnswer::kNoReply : PositionAnswer::kCutReply;
}

}  // namespace

PositionAnswer AskPipeForPosition(const std::string& pipeName, const PositionQuestionLimits& limits,
                                  LocationWire& reply, size_t* received) {
  const Clock::time_point deadline = Clock::now() + limits.busyWait + limits.replyWait;
  PositionAnswer answer = AskOnce(pipeName, limits.busyWait, limits.replyWait, deadline, reply, received);
  // A reply cut after some bytes, a timeout while reading or a pipe that did not open is final.
  const bool endedAtOnce =
      answer == PositionAnswer::kNotSent || (answer == PositionAnswer::kCutReply && *received == 0);
  if (endedAtOnce && Clock::now() < deadline) {
    answer = AskOnce(pipeName, std::min(limits.busyWait, Left(deadline)), limits.replyWait, deadline, reply,
                     received);
  }
  return answer;
}

}  // namespace zeltrano
