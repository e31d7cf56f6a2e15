// A client's bounded question "GetPosition" to the command pipe.

#include "service/command_pipe_question.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/base/win32_error.h"
#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

// Three states of the far end: a working server, no pipe at all, and a pipe that exists but has
// nobody reading or answering.
enum class Server { kServing, kNone, kNeverAnswering };

struct QuestionCase {
  const char* label;
  Server server;
  PositionAnswer answer;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const QuestionCase& value, std::ostream* out) { *out << value.label; }

class PositionQuestions : public CommandPipeTest, public testing::WithParamInterface<QuestionCase> {};

TEST_P(PositionQuestions, AnswerWhatBecameOfTheQuestionWithinTheirBounds) {
  // Declared at test scope so that the pipe still exists while the question is asked.
  std::unique_ptr<NamedPipe> mute;
  if (GetParam().server == Server::kServing) Serve();
  if (GetParam().server == Server::kNeverAnswering) {
    mute = NamedPipeFactory::Default().CreateNamedPipe(kCommandPipeName);
    ASSERT_NE(mute, nullptr) << GetLastError();
  }
  // Gives the receiver a position, so that the served reply is compared with more than an empty
  // record.
  Feed("$GPGGA,120000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  LocationWire reply{};
  // A value that no row expects: the check for 0 below passes only if the call has written the
  // count itself.
  size_t received = 99;
  EXPECT_EQ(AskPipeForPosition(kCommandPipeName, {50ms, 300ms}, reply, &received), GetParam().answer);
  switch (GetParam().answer) {
    case PositionAnswer::kAnswered:
      EXPECT_EQ(reply, Expected());
      break;
    case PositionAnswer::kNotConnected:
      // With no pipe the error must say that the name was not found, not merely that the question
      // failed.
      EXPECT_EQ(GetLastError(), kErrorFileNotFound);
      break;
    default:
      EXPECT_EQ(received, 0u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PositionQuestions, testing::Values(
    QuestionCase{"Served", Server::kServing, PositionAnswer::kAnswered},
    QuestionCase{"NoPipe", Server::kNone, PositionAnswer::kNotConnected},
    QuestionCase{"PipeThatNeverAnswers", Server::kNeverAnswering, PositionAnswer::kNoReply}),
    [](const testing::TestParamInfo<QuestionCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace zeltrano
