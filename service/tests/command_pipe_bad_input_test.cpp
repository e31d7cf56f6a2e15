// The command pipe under bad input: random bytes, clients that leave in
// the middle of a reply, and many short connections.

#include <dirent.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "service/tests/command_pipe_fixture.h"

namespace zeltrano {
namespace {

// The count takes in the entries "." and ".." and the descriptor that opendir itself holds. It is
// therefore no exact number of open files, but two calls can be compared, as these extras are in
// both.
int OpenDescriptors() {
  int count = 0;
  if (DIR* folder = opendir("/proc/self/fd")) {
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
  }
  return count;
}

using CommandPipeBadInputTest = CommandPipeTest;

TEST_F(CommandPipeBadInputTest, RandomBytesGetNoReplyAndTheServerGoesOn) {
  Serve();
  // The fixed seed gives the same sequence on each run with the same standard library, so a
  // failure can be repeated.
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<size_t> length(1, 3000);
  for (int connection = 0; connection < 20; ++connection) {
    auto client = Open();
    ASSERT_NE(client, nullptr);
    for (int request = 0; request < 5; ++request) {
      std::string bytes(length(random), '\0');
      for (char& c : bytes) c = static_cast<char>(byte(random));
      ASSERT_TRUE(client->Write(bytes.data(), bytes.size(), kPatience));
      // Waits until the server has read this batch, so that it does not run together with the next
      // one.
      ASSERT_TRUE(client->Flush(kPatience));
    }
    EXPECT_EQ(BytesUntilTheEnd(*client), 0u);
  }
  auto client = Open();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(Ask(*client), Expected());
}

class LeavingMidReply : public CommandPipeTest, public testing::WithParamInterface<size_t> {};

TEST_P(LeavingMidReply, NextClientIsServed) {
  Serve();
  {
    // The inner scope ends this client's life, and with it the connection, before the next client
    // opens.
    auto leaving = Open();
    ASSERT_NE(leaving, nullptr);
    ASSERT_TRUE(leaving->Write(kGetPositionCommand, 11, kPatience));
    // Room for one whole reply of 88 bytes; the largest parameter, 87, stops one byte short of it.
    char part[88];
    if (GetParam() > 0) {
      ASSERT_TRUE(leaving->ReadExactly(part, GetParam(), kPatience));
    }
  }
  auto next = Open();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Ask(*next), Expected());
}

// Bytes of the reply read before the client closes.
INSTANTIATE_TEST_SUITE_P(BytesRead, LeavingMidReply, testing::Values(0u, 1u, 10u, 87u));

TEST_F(CommandPipeBadInputTest, ManyShortConnectionsLeaveNoDescriptorsBehind) {
  Serve();
  auto first = Open();
  ASSERT_NE(first, nullptr);
  Ask(*first);  // a client connected and served: the server's steady state
  // Counted while the first client is still connected, because the final count is also taken with
  // one served client connected. Counting after the reset would compare two different states.
  const int before = OpenDescriptors();
  first.reset();

  for (int cycle = 0; cycle < 10000; ++cycle) {
    auto client = NamedPipeClient::Open(kCommandPipeName, kPatience);
    ASSERT_NE(client, nullptr) << "cycle " << cycle << ", error " << GetLastError();
    // Cycles 0, 10, 20 and so on ask, 1000 in all; the other 9000 clients leave without a request,
    // so both ways of ending are repeated.
    if (cycle % 10 == 0) Ask(*client);
  }

  auto last = Open();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(Ask(*last), Expected());
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace zeltrano
