/*
 * Puts a question to the service's command pipe and gives nothing when a step fails. The position
 * question goes to AskPipeForPosition with two time limits. The status lines are read here, each
 * as a four-byte length and then its text, with one deadline shared by all steps.
 */
#include "tools/session/service_pipe.h"

#include <algorithm>
#include <memory>

#include "platform/pipes/named_pipe.h"
#include "service/command_pipe.h"
#include "service/command_pipe_question.h"

namespace zeltrano {
namespace {

using Clock = std::chrono::steady_clock;

// What is left of the question's time; at least 1 ms, so that a read
// past the deadline still takes what has already come.
WaitLimit Left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(1);
}

// Sends `command` on a new connection; the connection, or none.
std::unique_ptr<NamedPipeClient> Ask(const std::string& pipeName, const std::string& command,
                                     Clock::time_point deadline) {
  std::unique_ptr<NamedPipeClient> pipe = NamedPipeClient::Open(pipeName, std::min(kBusyPipeWait, Left(deadline)));
  if (!pipe || !pipe->Write(command.data(), command.size(), Left(deadline))) return nullptr;
  return pipe;
}

}  // namespace

std::optional<LocationWire> AskServiceForPosition(const std::string& pipeName) {
  LocationWire wire{};
  size_t received = 0;
  // 600 ms for a busy pipe and 300 ms for the rest add up to the 900 ms of kQuestionLimit.
  if (AskPipeForPosition(pipeName, {kBusyPipeWait, kQuestionLimit - kBusyPipeWait}, wire, &received) !=
      PositionAnswer::kAnswered) {
    return std::nullopt;
  }
  return wire;
}

std::optional<StatusLinesText> AskServiceForStatusLines(const std::string& pipeName) {
  // Fixed once for the whole question: if opening takes 500 ms, 400 ms are left for the write and
  // all the reads together.
  const Clock::time_point deadline = Clock::now() + kQuestionLimit;
  std::unique_ptr<NamedPipeClient> pipe = Ask(pipeName, kGetStatusLinesCommand, deadline);
  if (!pipe) return std::nullopt;
  StatusLinesText lines;
  for (std::string& line : lines) {
    uint8_t count[4];
    if (!pipe->ReadExactly(count, sizeof count, Left(deadline))) return std::nullopt;
    const uint32_t size = StatusLineLength(count);
    // Checked before the resize, so that a broken length cannot ask for a huge string.
    if (size > kStatusLineLimit) return std::nullopt;
    line.resize(size);
    if (size != 0 && !pipe->ReadExactly(line.data(), size, Left(deadline))) return std::nullopt;
  }
  return lines;
}

}  // namespace zeltrano
