#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "platform/base/win32_error.h"
#include "platform/pipes/named_pipe.h"
#include "platform/pipes/tests/named_pipe_test_root.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::AnyOf;

constexpr const char* kName = "\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq";
// Generous bound for what should happen at once, so that a fault fails
// the test instead of hanging it.
constexpr WaitLimit kPatience = 10s;

struct NameCase {
  const char* name;
  const char* space;  // nullptr: not a pipe name
  const char* file;
};

class PipeNames : public testing::TestWithParam<NameCase> {};

TEST_P(PipeNames, SplitIntoNamespaceAndName) {
  std::optional<PipeNameParts> parts = SplitPipeName(GetParam().name);
  if (GetParam().space == nullptr) {
    EXPECT_FALSE(parts.has_value());
    return;
  }
  ASSERT_TRUE(parts.has_value());
  EXPECT_EQ(parts->space, GetParam().space);
  EXPECT_EQ(parts->name, GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(Table, PipeNames, testing::Values(
    NameCase{"\\\\.\\wvqr\\Mcdkkuyc_BgAejbiHlmq", "wvqr", "Mcdkkuyc_BgAejbiHlmq"},
    NameCase{"\\\\.\\pipe\\a.b", "pipe", "a.b"},
    NameCase{"", nullptr, nullptr},
    NameCase{"\\\\.\\wvqr", nullptr, nullptr},
    NameCase{"\\\\.\\wvqr\\", nullptr, nullptr},
    NameCase{"\\\\.\\\\name", nullptr, nullptr},
    NameCase{"\\\\.\\a\\b\\c", nullptr, nullptr},
    NameCase{"\\\\.\\..\\name", nullptr, nullptr},
    NameCase{"\\\\.\\wvqr\\..", nullptr, nullptr},
    NameCase{"\\\\.\\wvqr\\.", nullptr, nullptr},
    NameCase{"\\\\.\\wvqr\\a/b", nullptr, nullptr},
    NameCase{"\\\\server\\wvqr\\name", nullptr, nullptr},
    NameCase{"//./wvqr/name", nullptr, nullptr}));

class NamedPipeTest : public TemporaryRootTest {
 protected:
  std::string PipePath() const { return root() + "/run/wvqr/Mcdkkuyc_BgAejbiHlmq"; }

  std::unique_ptr<NamedPipe> Create() {
    auto pipe = NamedPipeFactory::Default().CreateNamedPipe(kName);
    EXPECT_NE(pipe, nullptr) << "error " << GetLastError();
    return pipe;
  }

  static std::unique_ptr<NamedPipeClient> Open(WaitLimit busyWait = 0ms) {
    return NamedPipeClient::Open(kName, busyWait);
  }

  // The server end with a client connected to it.
  struct Connected {
    std::unique_ptr<NamedPipe> server;
    std::unique_ptr<NamedPipeClient> client;
  };

  Connected Connect() {
    Connected pair{Create(), nullptr};
    pair.client = Open();
    EXPECT_NE(pair.client, nullptr) << "error " << GetLastError();
    EXPECT_TRUE(pair.server->ConnectNamedPipe());
    return pair;
  }

  static std::string ReadFromServer(NamedPipe& pipe, uint32_t size = 1024) {
    std::string buffer(size, '\0');
    uint32_t count = 0;
    EXPECT_TRUE(pipe.ReadFile(buffer.data(), size, &count, kPatience)) << "error " << GetLastError();
    buffer.resize(count);
    return buffer;
  }

  // The outcome of a call that is expected to fail: its error code.
  template <typename Call>
  static uint32_t FailureOf(Call call) {
    SetLastError(kErrorSuccess);
    EXPECT_FALSE(call());
    return GetLastError();
  }
};

TEST_F(NamedPipeTest, PipeIsASocketEveryoneMayUseInAFolderOnlyItsAccountChanges) {
  std::string folder = root() + "/run/wvqr";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  auto pipe = Create();
  struct stat info {};
  ASSERT_EQ(stat(PipePath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0666u);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat((folder + "/.locks").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The first pipe of the system creates the runtime folder. Under a strict
// umask, a client of another user must still reach the pipe: as root, the
// client runs as user nobody.
TEST_F(NamedPipeTest, UnderAStrictUmaskOtherUsersStillReachThePipe) {
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  mode_t previous = umask(077);
  auto pipe = Create();
  umask(previous);
  ASSERT_NE(pipe, nullptr);
  for (const std::string& folder : {root() + "/run", root() + "/run/wvqr"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
  if (geteuid() != 0) return;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    _exit(Open() != nullptr ? 0 : 11);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A lock needs no more than read access, so the lock that makes the pipe
// one instance lies where only the pipe's account can open it. As root,
// user nobody locks every file of the pipe's folder it can open while the
// pipe is away (a restart), and the pipe is created all the same.
TEST_F(NamedPipeTest, AnotherUserCannotHoldThePipesLock) {
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  Create()->CloseHandle();  // the pipe's files as a restart finds them
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as user nobody";
  int locked[2];
  int release[2];
  ASSERT_EQ(pipe(locked), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(locked[0]);
    close(release[1]);
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    std::vector<int> held;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root() + "/run", std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      int fd = open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) held.push_back(fd);
    }
    char count = static_cast<char>(held.size());
    if (write(locked[1], &count, 1) != 1) _exit(11);
    char byte;
    [[maybe_unused]] ssize_t ignored = read(release[0], &byte, 1);
    _exit(0);
  }
  close(locked[1]);
  close(release[0]);
  char heldByNobody = -1;
  ASSERT_EQ(read(locked[0], &heldByNobody, 1), 1);
  SetLastError(kErrorSuccess);
  auto pipe = NamedPipeFactory::Default().CreateNamedPipe(kName);
  EXPECT_NE(pipe, nullptr) << "error " << GetLastError() << " with " << int(heldByNobody)
                           << " file(s) locked by nobody";
  close(release[1]);
  close(locked[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(NamedPipeTest, OneInstanceUntilClosedThenTheNameIsFree) {
  auto first = Create();
  EXPECT_EQ(NamedPipeFactory::Default().CreateNamedPipe(kName), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPipeBusy);

  first->CloseHandle();
  EXPECT_NE(access(PipePath().c_str(), F_OK), 0);
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_NE(NamedPipeFactory::Default().CreateNamedPipe(kName), nullptr);
}

TEST_F(NamedPipeTest, SocketLeftByAServerThatEndedIsReplaced) {
  std::filesystem::create_directories(root() + "/run/wvqr");
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, PipePath().c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);

  Connected pair = Connect();
  ASSERT_TRUE(pair.client->Write("x", 1, kPatience));
  EXPECT_EQ(ReadFromServer(*pair.server), "x");
}

TEST_F(NamedPipeTest, InvalidNameIsRefused) {
  EXPECT_EQ(NamedPipeFactory::Default().CreateNamedPipe("\\\\.\\wvqr"), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidName);
  EXPECT_EQ(NamedPipeClient::Open("\\\\.\\wvqr", 0ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorInvalidName);
}

TEST_F(NamedPipeTest, ReadOutcomesFollowTheInstanceState) {
  auto server = Create();
  char byte = 0;
  uint32_t count = 0;
  EXPECT_EQ(FailureOf([&] { return server->ReadFile(&byte, 1, &count, kPatience); }), kErrorPipeListening);
  EXPECT_EQ(FailureOf([&] { return server->WriteFile(&byte, 1, &count); }), kErrorPipeListening);

  auto client = Open();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(server->ConnectNamedPipe());
  EXPECT_EQ(FailureOf([&] { return server->ConnectNamedPipe(); }), kErrorPipeConnected);
  ASSERT_TRUE(client->Write("abc", 3, kPatience));
  EXPECT_EQ(ReadFromServer(*server), "abc");

  client.reset();
  EXPECT_EQ(FailureOf([&] { return server->ReadFile(&byte, 1, &count, kPatience); }), kErrorBrokenPipe);
  EXPECT_EQ(FailureOf([&] { return server->WriteFile("r", 1, &count); }), kErrorBrokenPipe);
  EXPECT_TRUE(server->DisconnectNamedPipe());
  EXPECT_EQ(FailureOf([&] { return server->ReadFile(&byte, 1, &count, kPatience); }), kErrorPipeNotConnected);

  // Connecting again listens again and takes the next client.
  std::future<std::unique_ptr<NamedPipeClient>> next =
      std::async(std::launch::async, [] { return Open(kPatience); });
  ASSERT_TRUE(server->ConnectNamedPipe());
  client = next.get();
  ASSERT_NE(client, nullptr);
  ASSERT_TRUE(client->Write("next", 4, kPatience));
  EXPECT_EQ(ReadFromServer(*server), "next");
}

TEST_F(NamedPipeTest, ReadTakesAtMostTheGivenCountAndKeepsTheRestInOrder) {
  Connected pair = Connect();
  std::string sent(3000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(pair.client->Write(sent.data(), sent.size(), kPatience));
  std::string received;
  while (received.size() < sent.size()) {
    std::string part = ReadFromServer(*pair.server, 1024);
    ASSERT_FALSE(part.empty());
    ASSERT_LE(part.size(), 1024u);
    received += part;
  }
  EXPECT_EQ(received, sent);
}

// Clients that come while one is served wait in line and are taken in the
// order they came: one that was let go and comes again goes behind.
TEST_F(NamedPipeTest, ClientsThatComeWhileOneIsServedWaitInLineInTheOrderTheyCame) {
  Connected pair = Connect();
  auto second = Open();
  ASSERT_NE(second, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(second->Write("2", 1, kPatience));
  auto third = Open();
  ASSERT_NE(third, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(third->Write("3", 1, kPatience));

  pair.server->DisconnectNamedPipe();  // the first is let go and comes again
  auto again = Open();
  ASSERT_NE(again, nullptr) << "error " << GetLastError();
  ASSERT_TRUE(again->Write("1", 1, kPatience));
  for (const char* expected : {"2", "3", "1"}) {
    ASSERT_TRUE(pair.server->ConnectNamedPipe()) << expected;
    EXPECT_EQ(ReadFromServer(*pair.server), expected);
    pair.server->DisconnectNamedPipe();
  }
}

// A waiting client that leaves before its turn is not taken.
TEST_F(NamedPipeTest, WaitingClientThatLeavesIsPassedOver) {
  Connected pair = Connect();
  auto leaving = Open();
  ASSERT_NE(leaving, nullptr);
  auto staying = Open();
  ASSERT_NE(staying, nullptr);
  ASSERT_TRUE(staying->Write("s", 1, kPatience));
  leaving.reset();
  pair.server->DisconnectNamedPipe();
  ASSERT_TRUE(pair.server->ConnectNamedPipe());
  EXPECT_EQ(ReadFromServer(*pair.server), "s");
}

// The line holds a few clients of each user: a user's further clients
// read the end of the stream at once.
TEST_F(NamedPipeTest, UsersClientsBeyondItsShareOfTheLineAreLetGo) {
  Connected pair = Connect();
  std::vector<std::unique_ptr<NamedPipeClient>> waiting;
  for (int i = 0; i < 20; ++i) {
    waiting.push_back(Open());
    ASSERT_NE(waiting.back(), nullptr) << i;
  }
  char byte;
  uint32_t count;
  // The server takes the arrivals into its line.
  EXPECT_EQ(FailureOf([&] { return pair.server->ReadFileYielding(&byte, 1, &count, 0ms); }), kErrorTimeout);
  int letGo = 0;
  for (auto& client : waiting) {
    size_t got = 1;
    if (client->Read(&byte, 1, &got, 0ms) && got == 0) ++letGo;
  }
  EXPECT_EQ(letGo, 4);
}

// With a client of another user waiting, the turn goes to it before the
// further clients of a user who had the pipe: as root, user nobody's
// three clients come first, then root's one, which is taken second.
TEST_F(NamedPipeTest, WaitingClientsAreTakenInTurnsOfTheirUsers) {
  ASSERT_EQ(chmod(root().c_str(), 0755), 0);
  auto server = Create();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as user nobody";
  auto holder = Open();  // root's client has the pipe first
  ASSERT_TRUE(server->ConnectNamedPipe());
  int connected[2];
  int release[2];
  ASSERT_EQ(pipe(connected), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(connected[0]);
    close(release[1]);
    passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    std::vector<std::unique_ptr<NamedPipeClient>> clients;
    for (const char* word : {"n1", "n2", "n3"}) {
      clients.push_back(Open());
      if (!clients.back() || !clients.back()->Write(word, 2, kPatience)) _exit(11);
    }
    if (write(connected[1], "x", 1) != 1) _exit(12);
    char byte;
    [[maybe_unused]] ssize_t ignored = read(release[0], &byte, 1);
    _exit(0);
  }
  close(connected[1]);
  close(release[0]);
  char byte;
  ASSERT_EQ(read(connected[0], &byte, 1), 1);
  auto rootsNext = Open();
  ASSERT_NE(rootsNext, nullptr);
  ASSERT_TRUE(rootsNext->Write("r1", 2, kPatience));

  std::vector<std::string> order;
  for (int turn = 0; turn < 4; ++turn) {
    server->DisconnectNamedPipe();
    ASSERT_TRUE(server->ConnectNamedPipe());
    order.push_back(ReadFromServer(*server));
  }
  EXPECT_THAT(order, testing::ElementsAre("n1", "r1", "n2", "n3"));
  close(release[1]);
  close(connected[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A client alone keeps the pipe at any pace; once another waits, the
// yielding read gives up at its limit and the connection stays as it is.
TEST_F(NamedPipeTest, YieldingReadHasNoLimitWhileNobodyWaits) {
  Connected pair = Connect();
  std::future<bool> late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(200ms);
    return pair.client->Write("late", 4, kPatience);
  });
  std::string buffer(8, '\0');
  uint32_t count = 0;
  EXPECT_TRUE(pair.server->ReadFileYielding(buffer.data(), 8, &count, 20ms)) << "error " << GetLastError();
  EXPECT_EQ(buffer.substr(0, count), "late");
  EXPECT_TRUE(late.get());
}

TEST_F(NamedPipeTest, YieldingReadGivesUpAtItsLimitOnceAnotherClientWaits) {
  Connected pair = Connect();
  char byte;
  uint32_t count;
  // A client that comes while the read waits, after the limit has passed,
  // ends the read.
  std::future<uint32_t> read = std::async(std::launch::async, [&] {
    return FailureOf([&] { return pair.server->ReadFileYielding(&byte, 1, &count, 20ms); });
  });
  std::this_thread::sleep_for(100ms);
  auto waiting = Open();
  ASSERT_NE(waiting, nullptr);
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(read.get(), kErrorTimeout);
  // With a client waiting and the limit over, even bytes that have come
  // wait: for a plain read here.
  ASSERT_TRUE(pair.client->Write("x", 1, kPatience));
  EXPECT_EQ(FailureOf([&] { return pair.server->ReadFileYielding(&byte, 1, &count, 0ms); }), kErrorTimeout);
  EXPECT_EQ(ReadFromServer(*pair.server), "x");
}

// Busy: a socket that nobody serves (its server has ended) refuses, and
// the client gives up after its wait.
TEST_F(NamedPipeTest, BusyClientGivesUpAfterItsWait) {
  std::filesystem::create_directories(root() + "/run/wvqr");
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, PipePath().c_str());
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(stale);
  EXPECT_EQ(Open(50ms), nullptr);
  EXPECT_EQ(GetLastError(), kErrorPipeBusy);
}

TEST_F(NamedPipeTest, FlushReturnsOnceTheClientHasReadTheWholeReply) {
  Connected pair = Connect();
  char reply[88] = {1, 2, 3};
  uint32_t written = 0;
  ASSERT_TRUE(pair.server->WriteFile(reply, sizeof reply, &written));
  EXPECT_EQ(written, sizeof reply);
  EXPECT_EQ(FailureOf([&] { return pair.server->FlushFileBuffers(50ms); }), kErrorTimeout);

  char received[88];
  ASSERT_TRUE(pair.client->ReadExactly(received, 10, kPatience));
  EXPECT_EQ(FailureOf([&] { return pair.server->FlushFileBuffers(50ms); }), kErrorTimeout);

  std::future<bool> flushed = std::async(std::launch::async, [&] {
    return pair.server->FlushFileBuffers(kInfiniteWait);
  });
  ASSERT_TRUE(pair.client->ReadExactly(received + 10, 78, kPatience));
  EXPECT_TRUE(flushed.get());
  EXPECT_EQ(std::memcmp(received, reply, sizeof reply), 0);
}

TEST_F(NamedPipeTest, FlushEndsWhenTheClientLeavesWithoutReading) {
  Connected pair = Connect();
  uint32_t written = 0;
  ASSERT_TRUE(pair.server->WriteFile("reply", 5, &written));
  std::future<uint32_t> flushed = std::async(std::launch::async, [&] {
    return FailureOf([&] { return pair.server->FlushFileBuffers(kInfiniteWait); });
  });
  pair.client.reset();
  EXPECT_EQ(flushed.get(), kErrorBrokenPipe);
}

TEST_F(NamedPipeTest, DisconnectLetsTheClientReadWhatItWasSentThenTheEnd) {
  Connected pair = Connect();
  uint32_t written = 0;
  ASSERT_TRUE(pair.server->WriteFile("bye", 3, &written));
  pair.server->DisconnectNamedPipe();
  char received[3];
  ASSERT_TRUE(pair.client->ReadExactly(received, 3, kPatience));
  EXPECT_EQ(std::string(received, 3), "bye");
  size_t count = 1;
  ASSERT_TRUE(pair.client->Read(received, 3, &count, kPatience));
  EXPECT_EQ(count, 0u);
}

TEST_F(NamedPipeTest, ClientEndingItsWritingIsABrokenPipeToTheServerButStillReads) {
  Connected pair = Connect();
  pair.client->EndWriting();
  char byte;
  uint32_t count;
  EXPECT_EQ(FailureOf([&] { return pair.server->ReadFile(&byte, 1, &count, kPatience); }), kErrorBrokenPipe);
  ASSERT_TRUE(pair.server->WriteFile("ok", 2, &count));
  char received[2];
  EXPECT_TRUE(pair.client->ReadExactly(received, 2, kPatience));
}

TEST_F(NamedPipeTest, ClientReadGivesUpAfterItsLimit) {
  Connected pair = Connect();
  char byte;
  size_t count;
  EXPECT_EQ(FailureOf([&] { return pair.client->Read(&byte, 1, &count, 20ms); }), kErrorTimeout);
}

TEST_F(NamedPipeTest, ServerReadGivesUpAfterItsLimitAndTheConnectionStays) {
  Connected pair = Connect();
  char buffer[8];
  uint32_t count = 0;
  EXPECT_EQ(FailureOf([&] { return pair.server->ReadFile(buffer, sizeof buffer, &count, 20ms); }),
            kErrorTimeout);
  ASSERT_TRUE(pair.client->Write("late", 4, kPatience));
  EXPECT_EQ(ReadFromServer(*pair.server), "late");
}

enum class BlockedCall { kConnect, kRead, kFlush };

class CloseEndsBlockedCall : public NamedPipeTest,
                             public testing::WithParamInterface<BlockedCall> {};

TEST_P(CloseEndsBlockedCall, CallFailsAndLaterCallsFindNoHandle) {
  std::unique_ptr<NamedPipe> server;
  std::unique_ptr<NamedPipeClient> client;
  if (GetParam() == BlockedCall::kConnect) {
    server = Create();
  } else {
    Connected pair = Connect();
    server = std::move(pair.server);
    client = std::move(pair.client);
  }
  uint32_t count = 0;
  if (GetParam() == BlockedCall::kFlush) {
    ASSERT_TRUE(server->WriteFile("unread", 6, &count));
  }

  std::future<uint32_t> call = std::async(std::launch::async, [&] {
    char buffer[16];
    switch (GetParam()) {
      case BlockedCall::kConnect:
        return FailureOf([&] { return server->ConnectNamedPipe(); });
      case BlockedCall::kRead:
        return FailureOf([&] { return server->ReadFile(buffer, sizeof buffer, &count, kInfiniteWait); });
      case BlockedCall::kFlush:
        break;
    }
    return FailureOf([&] { return server->FlushFileBuffers(kInfiniteWait); });
  });
  std::this_thread::sleep_for(20ms);  // let the call start waiting
  server->CloseHandle();
  ASSERT_EQ(call.wait_for(kPatience), std::future_status::ready);
  // A call that had not begun yet when the pipe closed finds no handle.
  EXPECT_THAT(call.get(), AnyOf(kErrorOperationAborted, kErrorInvalidHandle));
  char byte;
  EXPECT_EQ(FailureOf([&] { return server->ReadFile(&byte, 1, &count, kPatience); }), kErrorInvalidHandle);
  EXPECT_NE(access(PipePath().c_str(), F_OK), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, CloseEndsBlockedCall,
                         testing::Values(BlockedCall::kConnect, BlockedCall::kRead, BlockedCall::kFlush));

}  // namespace
}  // namespace zeltrano
