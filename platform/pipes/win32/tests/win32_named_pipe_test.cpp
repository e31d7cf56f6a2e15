// The named pipes of the Windows build on real Windows pipes: a server and
// a client in one process, each on its own thread where a call waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/base/win32/windows_api.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/win32/win32_pipe_name.h"
#include "platform/base/win32_error.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;

TEST(Win32PipeName, LocalNamesGoBelowThePipeFolderOthersStayOrAreRefused) {
  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq", "\\\\.\\pipe\\wvqr\\Mcdkkuyc_BgAejbiHlmq"},
      {"\\\\.\\pipe\\wvqr\\Mcdkkuyc_BgAejbiHlmq", "\\\\.\\pipe\\wvqr\\Mcdkkuyc_BgAejbiHlmq"},
      {"\\\\.\\PIPE\\other", "\\\\.\\PIPE\\other"},
      {"\\\\.\\pipe\\", std::nullopt},
      {"\\\\.\\wvqr", std::nullopt},
      {"\\\\.\\wvqr\\..", std::nullopt},
      {"wvqr\\name", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The prefix is matched in any case but returned as given, so PIPE stays in capitals.
    EXPECT_EQ(Win32PipeName(c.name), c.expected) << c.name;
    // Messages for the user name the pipe as Windows knows it.
    EXPECT_EQ(NamedPipePath(c.name), c.expected) << c.name;
  }
}

// A pipe name of the test's own.
std::string FreshPipeName() {
  // The process id keeps parallel test runs apart and the counter keeps tests within one run
  // apart: process 4242 gets 4242-0, then 4242-1.
  static std::atomic<int> counter{0};
  return "\\\\.\\zeltrano-test\\" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

// Waits for `done` at most `limit`; true when it came.
template <typename T>
bool Ends(std::future<T>& done, std::chrono::milliseconds limit = 5s) {
  // Only looks at the future: a false result leaves the call running, and a true one still needs
  // get() for its value.
  return done.wait_for(limit) == std::future_status::ready;
}

// Holds both ends of one pipe. The server end is created with the fixture and may be null, so each
// test checks it before use; the client stays null until Connect.
class Win32NamedPipeTest : public testing::Test {
 protected:
  // A server instance with a client connected to it.
  void Connect() {
    // ConnectNamedPipe blocks until a client comes, so it runs on its own thread. Either side may
    // be first: a client that opens before the call makes Windows report the pipe as already
    // connected, which the server takes as success.
    std::future<bool> connected = std::async(std::launch::async, [this] { return pipe->ConnectNamedPipe(); });
    client = NamedPipeClient::Open(name, 2s);
    ASSERT_NE(client, nullptr) << GetLastError();
    ASSERT_TRUE(Ends(connected));
    ASSERT_TRUE(connected.get()) << GetLastError();
  }

  // Must stay declared before pipe, whose initializer uses it.
  std::string name = FreshPipeName();
  std::unique_ptr<NamedPipe> pipe = NamedPipeFactory::Default().CreateNamedPipe(name);
  std::unique_ptr<NamedPipeClient> client;
};

// One instance, with buffers of 1024 bytes each way.
TEST_F(Win32NamedPipeTest, HasOneInstanceAndBuffersOf1024Bytes) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  std::optional<std::string> native = Win32PipeName(name);
  ASSERT_TRUE(native.has_value());
  // Uses the plain Windows API, so that the instance is measured without the client class. No
  // ConnectNamedPipe is needed, since a created instance can be opened at once.
  HANDLE raw = ::CreateFileA(native->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(raw, INVALID_HANDLE_VALUE) << ::GetLastError();
  DWORD flags = 0, output = 0, input = 0, instances = 0;
  EXPECT_TRUE(::GetNamedPipeInfo(raw, &flags, &output, &input, &instances)) << ::GetLastError();
  ::CloseHandle(raw);
  EXPECT_EQ(output, 1024u);
  EXPECT_EQ(input, 1024u);
  EXPECT_EQ(instances, 1u);
}

TEST_F(Win32NamedPipeTest, RequestAndReplyGoBothWaysAndTheFlushSeesTheClientRead) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(client->Write("GETPOS", 6, 2s));
  char request[16] = {};
  uint32_t read = 0;
  // A read returns with what is there and does not fill the buffer: 16 bytes are asked for and 6
  // come.
  ASSERT_TRUE(pipe->ReadFile(request, sizeof request, &read, 2s)) << GetLastError();
  EXPECT_EQ(std::string(request, read), "GETPOS");

  const std::string reply(88, '\x5a');
  uint32_t written = 0;
  // The 88 bytes fit the 1024-byte buffer, so the write ends although the client has not read yet.
  ASSERT_TRUE(pipe->WriteFile(reply.data(), static_cast<uint32_t>(reply.size()), &written));
  EXPECT_EQ(written, reply.size());
  // The flush ends only once the client has read everything, so it waits on another thread while
  // this one reads.
  std::future<bool> flushed = std::async(std::launch::async, [this] { return pipe->FlushFileBuffers(5s); });
  std::string received(88, '\0');
  ASSERT_TRUE(client->ReadExactly(received.data(), received.size(), 2s)) << GetLastError();
  EXPECT_EQ(received, reply);
  ASSERT_TRUE(Ends(flushed));
  EXPECT_TRUE(flushed.get()) << GetLastError();
}

TEST_F(Win32NamedPipeTest, ASecondServerOfTheSameNameIsRefusedAsBusyUntilTheFirstCloses) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  // Windows reports the second first-instance request as access denied, which the factory turns
  // into busy.
  EXPECT_EQ(NamedPipeFactory::Default().CreateNamedPipe(name), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPipeBusy);
  pipe->CloseHandle();
  // The name is free again only because CloseHandle gave up the sole instance.
  EXPECT_NE(NamedPipeFactory::Default().CreateNamedPipe(name), nullptr) << GetLastError();
}

TEST_F(Win32NamedPipeTest, ClientsFindNoPipeOrABusyOne) {
  // Only a busy pipe is waited for; a missing one fails at once, whatever the limit.
  EXPECT_EQ(NamedPipeClient::Open(FreshPipeName(), 100ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(NamedPipeClient::Open("not a pipe", 100ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidName);

  ASSERT_NE(pipe, nullptr) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The connected client holds the only instance, so Open keeps trying for 200 ms and then reports
  // busy.
  EXPECT_EQ(NamedPipeClient::Open(name, 200ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPipeBusy);
}

// Walks the server through its three states, listening, connected and disconnected, and checks the
// error that each gives to a call it does not allow.
TEST_F(Win32NamedPipeTest, CallsWithoutAClientSayWhy) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  char buffer[4];
  uint32_t count = 0;
  EXPECT_FALSE(pipe->ReadFile(buffer, sizeof buffer, &count, 10ms));
  EXPECT_EQ(GetLastError(), kErrorPipeListening);
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Refused from the recorded state, without waiting for another client.
  EXPECT_FALSE(pipe->ConnectNamedPipe());
  EXPECT_EQ(GetLastError(), kErrorPipeConnected);
  EXPECT_TRUE(pipe->DisconnectNamedPipe());
  EXPECT_FALSE(pipe->ReadFile(buffer, sizeof buffer, &count, 10ms));
  EXPECT_EQ(GetLastError(), kErrorPipeNotConnected);
  EXPECT_FALSE(pipe->WriteFile("x", 1, &count));
  EXPECT_EQ(GetLastError(), kErrorPipeNotConnected);
}

TEST_F(Win32NamedPipeTest, AReadThatTimesOutKeepsTheConnection) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  char buffer[8];
  uint32_t count = 0;
  // The timed-out read is cancelled and waited for before it returns. Were it still pending, it
  // could take the bytes of "late" meant for the next read.
  EXPECT_FALSE(pipe->ReadFile(buffer, sizeof buffer, &count, 50ms));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  ASSERT_TRUE(client->Write("late", 4, 2s));
  ASSERT_TRUE(pipe->ReadFile(buffer, sizeof buffer, &count, 2s)) << GetLastError();
  EXPECT_EQ(std::string(buffer, count), "late");
}

TEST_F(Win32NamedPipeTest, AClientThatClosesIsABrokenPipeAndTheNextClientIsTaken) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  client.reset();
  char buffer[8];
  uint32_t count = 0;
  EXPECT_FALSE(pipe->ReadFile(buffer, sizeof buffer, &count, 2s));
  EXPECT_EQ(GetLastError(), kErrorBrokenPipe);
  // The server still counts as connected here, so the write reaches Windows; its "no data" error
  // is renamed to the broken pipe, as for the read.
  EXPECT_FALSE(pipe->WriteFile("x", 1, &count));
  EXPECT_EQ(GetLastError(), kErrorBrokenPipe);

  // Needed before the next client: until then the state stays connected and ConnectNamedPipe would
  // refuse.
  ASSERT_TRUE(pipe->DisconnectNamedPipe());
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(client->Write("again", 5, 2s));
  ASSERT_TRUE(pipe->ReadFile(buffer, sizeof buffer, &count, 2s)) << GetLastError();
  EXPECT_EQ(std::string(buffer, count), "again");
}

TEST_F(Win32NamedPipeTest, AFlushForAClientThatNeverReadsEndsAfterItsLimit) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  ASSERT_NO_FATAL_FAILURE(Connect());
  uint32_t written = 0;
  ASSERT_TRUE(pipe->WriteFile("unread", 6, &written));
  // Nobody reads the 6 bytes, so the flush cannot end; after 200 ms the caller leaves and the
  // flush thread goes on.
  EXPECT_FALSE(pipe->FlushFileBuffers(200ms));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  // The connection stays: the client still gets what was written.
  char buffer[8];
  size_t count = 0;
  ASSERT_TRUE(client->Read(buffer, sizeof buffer, &count, 2s));
  EXPECT_EQ(std::string(buffer, count), "unread");
  // Disconnecting ends the flush that was given up.
  std::future<bool> disconnected = std::async(std::launch::async, [this] { return pipe->DisconnectNamedPipe(); });
  // Disconnecting joins the flush thread, so the bound catches a flush that does not end.
  ASSERT_TRUE(Ends(disconnected));
}

// Each call that waits, and how the test makes it wait.
enum class Blocked { kConnect, kRead, kFlush };

class Win32NamedPipeCloseTest : public Win32NamedPipeTest,
                                public testing::WithParamInterface<Blocked> {};

// CloseHandle signals the close event, waits until no call is under way and only then releases the
// pipe. The blocked call must therefore end first, with the aborted error.
TEST_P(Win32NamedPipeCloseTest, ClosingFromAnotherThreadEndsTheWaitingCall) {
  ASSERT_NE(pipe, nullptr) << GetLastError();
  // The connect case needs a server that is still listening.
  if (GetParam() != Blocked::kConnect) {
    ASSERT_NO_FATAL_FAILURE(Connect());
  }
  std::atomic<bool> started{false};
  std::future<uint32_t> call = std::async(std::launch::async, [&]() -> uint32_t {
    char buffer[8];
    uint32_t count = 0;
    bool done = false;
    started = true;
    switch (GetParam()) {
      case Blocked::kConnect:
        done = pipe->ConnectNamedPipe();
        break;
      case Blocked::kRead:
        done = pipe->ReadFile(buffer, sizeof buffer, &count, kInfiniteWait);
        break;
      case Blocked::kFlush:
        // Unread data has to be in the pipe first, or the flush would have nothing to wait for.
        done = pipe->WriteFile("unread", 6, &count) && pipe->FlushFileBuffers(kInfiniteWait);
        break;
    }
    // Taken on the thread that made the call, since Windows keeps the last error per thread.
    return done ? kErrorSuccess : GetLastError();
  });
  while (!started) std::this_thread::yield();
  // The flag only shows that the thread is about to call; 100 ms without a result shows that the
  // call really blocks.
  EXPECT_FALSE(Ends(call, 100ms)) << "the call does not wait";
  std::future<void> closed = std::async(std::launch::async, [this] { pipe->CloseHandle(); });
  ASSERT_TRUE(Ends(closed)) << "the close waits for ever";
  ASSERT_TRUE(Ends(call));
  EXPECT_EQ(call.get(), kErrorOperationAborted);
  // A closed pipe turns new calls away on entry, so this returns at once.
  EXPECT_FALSE(pipe->ConnectNamedPipe());
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

// Gives each case a readable suffix, so the read case ends in /Read and not in an index.
std::string BlockedName(const testing::TestParamInfo<Blocked>& info) {
  switch (info.param) {
    case Blocked::kConnect: return "Connect";
    case Blocked::kRead: return "Read";
    case Blocked::kFlush: return "Flush";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Win32NamedPipe, Win32NamedPipeCloseTest,
                         testing::Values(Blocked::kConnect, Blocked::kRead, Blocked::kFlush),
                         BlockedName);

}  // namespace
}  // namespace zeltrano
