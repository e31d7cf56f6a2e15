/*
 * Tests PosixWindowSystem through real sockets and files below a temporary root. The test's own
 * thread mostly acts as the sender, while a WindowThread owns the receiving window and runs its
 * procedure. Procedures record what they saw in locals shared through a mutex or atomics, and the
 * test reads them after a completed send, a promise or a bounded wait. The test of other users
 * starts the disabled WindowPeer test in a second process and checks the lines it prints.
 */
#include "platform/posix/posix_window_system.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/testing/temporary_root.h"
#include "platform/tests/window_test_support.h"
#include "platform/win32_error.h"
#include "platform/window_names.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::FunctionProcedure;
using testing::PeerProcess;
using testing::PeerValue;
using testing::WindowThread;

// For windows that are only created, looked up or destroyed, where no message result is checked.
LResult Ignore(WindowHandle, const WindowMessage&) { return 0; }

class WindowSystemTest : public ::testing::Test {
 protected:
  std::string Folder() const { return root_.path() + "/run/windows"; }
  // lstat looks at the entry itself, so a symbolic link counts as present even when its target is
  // gone.
  bool Exists(const std::string& name) const {
    struct stat info {};
    return lstat((Folder() + "/" + name).c_str(), &info) == 0;
  }

  // Members are built in this order, so the temporary root is in place before the fixture asks for
  // the window system.
  TemporaryRoot root_;
  PosixWindowSystem& windows_ = PosixWindowSystem::Instance();
};

// Follows two windows from creation to destruction, checking the lookup by class and the files in
// the folder at each stage.
TEST_F(WindowSystemTest, WindowIsFoundByItsClassUntilDestroyed) {
  FunctionProcedure procedure(Ignore);
  WindowHandle first = windows_.CreateWindow("GPS:RaRoridOved?", procedure);
  WindowHandle second = windows_.CreateWindow("Client", procedure);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  // The owner's process id can be read back from the handle.
  EXPECT_EQ(ProcessOfWindowHandle(first), static_cast<uint32_t>(getpid()));

  EXPECT_TRUE(windows_.IsWindow(first));
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved?"), first);
  EXPECT_EQ(windows_.FindWindow("Client"), second);
  // The same name without its last character finds nothing: a class matches whole, not by prefix.
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved"), 0u);
  EXPECT_TRUE(Exists(WindowEndpointName(first)));

  struct stat info {};
  ASSERT_EQ(stat(Folder().c_str(), &info), 0);
  // Anyone may create entries in the folder, but the sticky bit lets users remove only their own,
  // as in /tmp.
  EXPECT_EQ(info.st_mode & 07777, 01777u);

  EXPECT_TRUE(windows_.DestroyWindow(first));
  EXPECT_FALSE(windows_.IsWindow(first));
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved?"), 0u);
  // Destroying must take away both the endpoint and the class marker that leads to it; a marker
  // left behind would keep the class name in the folder.
  EXPECT_FALSE(Exists(WindowEndpointName(first)));
  EXPECT_FALSE(Exists(*ClassMarkerPrefix("GPS:RaRoridOved?") + WindowEndpointName(first)));
  // A second destroy of the same handle reports failure.
  EXPECT_FALSE(windows_.DestroyWindow(first));
  EXPECT_TRUE(windows_.DestroyWindow(second));
  // With both windows gone, not one entry may be left.
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

// An empty name and a name one byte over the limit both give handle 0, and looking up the empty
// name finds nothing.
TEST_F(WindowSystemTest, ClassNamesOutsideTheLimitsMakeNoWindow) {
  FunctionProcedure procedure(Ignore);
  EXPECT_EQ(windows_.CreateWindow("", procedure), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(windows_.CreateWindow(std::string(kMaxWindowClassBytes + 1, 'c'), procedure), 0u);
  EXPECT_EQ(windows_.FindWindow(""), 0u);
}

// Plants entries that resemble endpoints beside one live window, then checks that each of them is
// refused in the same way by the query, the send and the post.
TEST_F(WindowSystemTest, NumbersThatAreNoWindow) {
  FunctionProcedure procedure(Ignore);
  WindowHandle live = windows_.CreateWindow("Live", procedure);
  ASSERT_NE(live, 0u);

  // A window of an ended process leaves its socket behind.
  const WindowHandle stale = MakeWindowHandle(4194301, 7);
  {
    // bind creates the socket file and close does not remove it, so the entry stays with nobody
    // listening.
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Folder() + "/" + WindowEndpointName(stale);
    // Strictly less leaves room for the terminator that strcpy writes.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  const WindowHandle plainFile = MakeWindowHandle(4194301, 8);
  std::ofstream(Folder() + "/" + WindowEndpointName(plainFile)) << "x";
  // A link that leads to a live window is not that window.
  const WindowHandle link = MakeWindowHandle(4194301, 9);
  // The target is a bare name, which resolves within the folder, so following the link would reach
  // the live window's endpoint.
  ASSERT_EQ(symlink(WindowEndpointName(live).c_str(), (Folder() + "/" + WindowEndpointName(link)).c_str()), 0);
  // A class marker for the dead socket: FindWindow("Stale") below has to notice that the window it
  // leads to is gone.
  symlink(WindowEndpointName(stale).c_str(),
               (Folder() + "/" + *ClassMarkerPrefix("Stale") + WindowEndpointName(stale)).c_str());

  // The last case has the live window's handle in its low 32 bits, so code that cut the number to
  // 32 bits would wrongly reach that window.
  const struct {
    const char* what;
    WindowHandle window;
  } cases[] = {
      {"zero", 0},
      {"never used", MakeWindowHandle(4194301, 1)},
      {"stale socket", stale},
      {"regular file", plainFile},
      {"link", link},
      {"above 32 bits", (WindowHandle{1} << 40) | live},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(windows_.IsWindow(c.window)) << c.what;
    // A value no case should produce: a failed send must leave the caller's result untouched.
    LResult result = 99;
    EXPECT_FALSE(windows_.SendMessageTimeout(c.window, {kWmUser, 1, 2, nullptr}, 1s, &result)) << c.what;
    EXPECT_EQ(GetLastError(), WindowSystem::kErrorInvalidWindowHandle) << c.what;
    EXPECT_EQ(result, 99) << c.what;
    EXPECT_FALSE(windows_.PostMessage(c.window, kWmUser, 1, 2)) << c.what;
  }
  EXPECT_EQ(windows_.FindWindow("Stale"), 0u);
  EXPECT_TRUE(windows_.DestroyWindow(live));
}

// Checks that the message's numbers, the thread and the result all survive the way to the window
// and back.
TEST_F(WindowSystemTest, SendRunsTheProcedureOnTheWindowsThreadAndReturnsItsResult) {
  std::mutex lock;
  std::vector<WindowMessage> seen;
  std::thread::id ranOn;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(message);
    ranOn = std::this_thread::get_id();
    // The arithmetic is unsigned and wraps: for 21 and -3 it gives 42 + 3 = 45, which the sender
    // must receive.
    return static_cast<LResult>(message.wParam * 2 - static_cast<WParam>(message.lParam));
  });
  ASSERT_NE(owner.handle(), 0u);

  LResult result = 0;
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {4858, 21, -3, nullptr}, 5s, &result));
  EXPECT_EQ(result, 45);
  // The largest value with the top bit clear and a negative lParam show that both numbers travel
  // at full width and keep their sign.
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, ~WParam{0} >> 1, -1, nullptr}, 5s, &result));
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 4858u);
  // A message sent without data reaches the procedure with a null pointer, not an empty record.
  EXPECT_EQ(seen[0].copyData, nullptr);
  EXPECT_EQ(seen[1].wParam, ~WParam{0} >> 1);
  EXPECT_EQ(seen[1].lParam, -1);
  EXPECT_EQ(ranOn, owner.id());
}

// Sends blocks of several sizes and compares them byte by byte, then tries the forms that must be
// refused.
TEST_F(WindowSystemTest, CopyDataArrivesWhole) {
  std::mutex lock;
  std::vector<uint8_t> received;
  uint64_t kind = 0;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData || message.copyData == nullptr) return -1;
    std::lock_guard<std::mutex> guard(lock);
    // The bytes are copied out while the procedure runs, so the test does not rely on lpData once
    // it has returned.
    auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
    received.assign(bytes, bytes + message.copyData->cbData);
    kind = message.copyData->dwData;
    return 45054;
  });

  // Covers no data, the 88 bytes that the location exchange below uses, and the largest size
  // allowed.
  for (size_t size : {size_t{0}, size_t{88}, size_t{WindowSystem::kMaxCopyDataBytes}}) {
    std::vector<uint8_t> payload(size);
    // The pattern 1, 8, 15 and so on differs from byte to byte, so lost or shifted bytes show in
    // the comparison.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    // dwData changes with the size, so a value left from the previous round would be noticed.
    CopyData data{45054 + size, payload.data(), static_cast<uint32_t>(size)};
    LResult result = 0;
    ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, &data}, 5s, &result)) << size;
    EXPECT_EQ(result, 45054);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, payload) << size;
    EXPECT_EQ(kind, 45054 + size);
  }

  // One byte over the limit is refused as a bad parameter, not cut short.
  std::vector<uint8_t> tooLarge(WindowSystem::kMaxCopyDataBytes + 1);
  CopyData data{1, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())};
  LResult result = 0;
  EXPECT_FALSE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, &data}, 5s, &result));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, nullptr}, 5s, &result));
  // A post carries only two numbers, so there is no way to hand over the data this message needs.
  EXPECT_FALSE(windows_.PostMessage(owner.handle(), kWmCopyData, 0, 0));
}

// The exchange of the location request: the window answers a request by
// sending its reply to the requester's window while the requester still
// waits for the result of its own send.
TEST_F(WindowSystemTest, ASendBackToTheWaitingSenderIsHandledWhileItWaits) {
  // wParam holds the requester's handle, and the server's own send must finish before it can
  // return a result.
  WindowThread server("Server", [&](WindowHandle self, const WindowMessage& message) -> LResult {
    if (message.message != 4858) return 0;
    uint8_t record[88] = {11};
    CopyData data{45054, record, sizeof record};
    LResult answer = 0;
    if (!PosixWindowSystem::Instance().SendMessageTimeout(message.wParam, {kWmCopyData, self, 0, &data}, 5s,
                                                          &answer)) {
      return -1;
    }
    // The client's 45054 is turned into 1, so the final result proves that the nested send was
    // answered too.
    return answer == 45054 ? 1 : 0;
  });

  std::thread::id replyThread;
  uint8_t firstByte = 0;
  // This window belongs to the test's thread, which is itself inside a send when the reply comes;
  // that call has to run the procedure, or both sides would wait until their time runs out.
  FunctionProcedure client([&](WindowHandle, const WindowMessage& message) -> LResult {
    replyThread = std::this_thread::get_id();
    firstByte = static_cast<const uint8_t*>(message.copyData->lpData)[0];
    return 45054;
  });
  WindowHandle me = windows_.CreateWindow("Client", client);
  ASSERT_NE(me, 0u);
  LResult result = 0;
  ASSERT_TRUE(windows_.SendMessageTimeout(server.handle(), {4858, me, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(replyThread, std::this_thread::get_id());
  EXPECT_EQ(firstByte, 11);
  windows_.DestroyWindow(me);
}

// Keeps a window busy with a posted message so that a send to it must run out of time.
TEST_F(WindowSystemTest, SendGivesUpAfterItsBound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled = 0;
  WindowThread busy("Busy", [&](WindowHandle, const WindowMessage& message) -> LResult {
    // Only the first message blocks; the later ones are counted and answered at once.
    if (message.message == kWmUser) released.wait();
    ++handled;
    return 7;
  });
  // The post returns without waiting, leaving the owner's thread held in its procedure.
  ASSERT_TRUE(windows_.PostMessage(busy.handle(), kWmUser, 0, 0));

  auto start = std::chrono::steady_clock::now();
  LResult result = 0;
  EXPECT_FALSE(windows_.SendMessageTimeout(busy.handle(), {kWmUser + 1, 0, 0, nullptr}, 200ms, &result));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  // The send must not give up early either; the steady clock is not moved by changes to the system
  // time.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  release.set_value();
  // The window's late handling of the abandoned send goes nowhere.
  ASSERT_TRUE(windows_.SendMessageTimeout(busy.handle(), {kWmUser + 2, 0, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 7);
  // The post, the abandoned send and the last send: giving up does not withdraw a message that was
  // already delivered.
  EXPECT_EQ(handled, 3);
}

// A window destroyed with a send still pending must fail that send without letting it wait for its
// full bound.
TEST_F(WindowSystemTest, SendsWaitingForAWindowThatEndsFailAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WindowThread ending("Ending", [&](WindowHandle self, const WindowMessage& message) -> LResult {
    if (message.message == kWmUser) {
      released.wait();
      // Runs inside the procedure, hence on the owner's thread, the only one allowed to destroy
      // the window.
      PosixWindowSystem::Instance().DestroyWindow(self);
    }
    return 1;
  });
  const WindowHandle window = ending.handle();
  ASSERT_TRUE(windows_.PostMessage(window, kWmUser, 0, 0));
  // The error is read in the same thread as the send, right after it, and handed back with the
  // outcome.
  auto waiting = std::async(std::launch::async, [&] {
    LResult result = 0;
    bool sent = PosixWindowSystem::Instance().SendMessageTimeout(window, {kWmUser + 1, 0, 0, nullptr}, 60s, &result);
    return std::make_pair(sent, GetLastError());
  });
  std::this_thread::sleep_for(100ms);  // the send is connected and waits
  release.set_value();
  // The send allows itself 60 seconds, so being done within 30 shows that the window's end woke it
  // and not the bound.
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  auto [sent, error] = waiting.get();
  EXPECT_FALSE(sent);
  EXPECT_NE(error, static_cast<uint32_t>(kErrorTimeout));
}

// Posts 1 to 5 from a single thread and expects them in that order on the owner's thread.
TEST_F(WindowSystemTest, PostedMessagesRunInOrderOnTheOwnersThread) {
  std::mutex lock;
  std::vector<WParam> order;
  std::vector<std::thread::id> threads;
  std::promise<void> last;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(message.wParam);
    threads.push_back(std::this_thread::get_id());
    // Exactly one message carries 5, so the promise is set once; setting it again would throw.
    if (message.wParam == 5) last.set_value();
    return 0;
  });
  std::thread poster([&] {
    for (WParam i = 1; i <= 5; ++i) EXPECT_TRUE(PosixWindowSystem::Instance().PostMessage(owner.handle(), 0x411, i, 0));
  });
  poster.join();
  // Joining the poster shows only that the posts were accepted; the promise tells that the last
  // one was handled.
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  // The procedure sets the promise while it holds the lock, so taking the lock here also waits for
  // it to finish.
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, (std::vector<WParam>{1, 2, 3, 4, 5}));
  for (auto id : threads) EXPECT_EQ(id, owner.id());
}

// Arms a timer, kills it, checks that it stays quiet and arms it again.
TEST_F(WindowSystemTest, TimersExpireOnTheOwnersThreadUntilKilled) {
  std::atomic<int> expiries = 0;
  std::atomic<bool> wrongThread = false;
  std::atomic<WParam> lastId = 0;
  std::thread::id ownerId;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmTimer) return 0;
    lastId = message.wParam;
    if (std::this_thread::get_id() != ownerId) wrongThread = true;
    ++expiries;
    return 0;
  });
  // Must be set before the timer is armed: the procedure reads it without a lock, but only for
  // timer messages.
  ownerId = owner.id();

  ASSERT_TRUE(windows_.SetTimer(owner.handle(), 101, 20ms));
  // Polls for up to 5 seconds (500 times 10 ms), so a slow machine delays the test but does not
  // fail it.
  for (int i = 0; i < 500 && expiries < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(expiries, 3);
  EXPECT_EQ(lastId, 101u);
  EXPECT_FALSE(wrongThread);

  EXPECT_TRUE(windows_.KillTimer(owner.handle(), 101));
  // Lets an expiry already under way finish before the count is taken; the next 100 ms span five
  // periods in which it must not move.
  std::this_thread::sleep_for(60ms);
  int settled = expiries;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(expiries, settled);
  // Killing a timer fails both when it was killed before and when its id was never armed.
  EXPECT_FALSE(windows_.KillTimer(owner.handle(), 101));
  EXPECT_FALSE(windows_.KillTimer(owner.handle(), 113));

  // Armed again, the same timer runs again.
  ASSERT_TRUE(windows_.SetTimer(owner.handle(), 101, 20ms));
  for (int i = 0; i < 500 && expiries == settled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(expiries, settled);
  EXPECT_TRUE(windows_.KillTimer(owner.handle(), 101));

  EXPECT_FALSE(windows_.SetTimer(MakeWindowHandle(4194301, 3), 101, 20ms));
}

TEST_F(WindowSystemTest, OnlyTheOwnersThreadDestroysAWindow) {
  FunctionProcedure procedure(Ignore);
  WindowHandle mine = windows_.CreateWindow("Mine", procedure);
  // Starts as true, so the false checked below can only come from the call.
  bool destroyed = true;
  std::thread([&] { destroyed = PosixWindowSystem::Instance().DestroyWindow(mine); }).join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(windows_.IsWindow(mine));
  EXPECT_TRUE(windows_.DestroyWindow(mine));
}

// Sends malformed packets to a window's socket, leaves the connections open and checks that real
// messages still get through.
TEST_F(WindowSystemTest, GarbageAtTheEndpointLeavesTheWindowAnswering) {
  std::atomic<int> handled = 0;
  // The result is the running count, so a first answer of 1 means no garbage reached the
  // procedure.
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage&) -> LResult { return ++handled; });
  const std::string path = Folder() + "/" + WindowEndpointName(owner.handle());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());

  std::vector<std::vector<uint8_t>> packets = {{}, {1, 2, 3}, std::vector<uint8_t>(48, 0xFF),
                                               std::vector<uint8_t>(100000, 0x5A)};
  // A fixed seed gives the same 50 packets, of 0 to 199 bytes, on each run with the same library.
  std::srand(7);
  for (int i = 0; i < 50; ++i) {
    std::vector<uint8_t> packet(static_cast<size_t>(std::rand() % 200));
    for (uint8_t& byte : packet) byte = static_cast<uint8_t>(std::rand());
    packets.push_back(packet);
  }
  std::vector<int> open;
  for (const auto& packet : packets) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The outcome is ignored because the window may refuse a packet or hang up; MSG_NOSIGNAL keeps
    // that from killing the test with SIGPIPE.
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    open.push_back(fd);  // some stay connected without a reply
  }
  int silent = socket(AF_UNIX, SOCK_SEQPACKET, 0);  // connected, never sends
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  LResult result = 0;
  // Sent while all the garbage connections and the silent one are still open.
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, 0, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(handled, 1);
  for (int fd : open) close(fd);
  close(silent);
  // Closing them all at once must not disturb the window either.
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, 0, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 2);
}

// A window takes from processes of other users only the messages it
// allows; the rest fail for the sender and never reach the procedure.
TEST_F(WindowSystemTest, OtherUsersSendOnlyTheAllowedMessages) {
  // Only root can switch the peer to another user id.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // The other user needs search permission on the root to reach the endpoints below it.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  std::mutex lock;
  std::vector<uint32_t> seen;
  WindowThread owner("Guarded", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(message.message);
    return 3;
  });
  ASSERT_TRUE(windows_.AllowMessageFromOtherUsers(owner.handle(), 4858));

  // The DISABLED_ prefix keeps the peer out of ordinary runs, and the variable tells it that it
  // was started from here.
  PeerProcess peer("WindowPeer.DISABLED_SendAsOtherUser", {"ZELTRANO_TEST_PEER=1"});
  ASSERT_TRUE(peer.started());
  std::string output = peer.Output();
  EXPECT_TRUE(peer.ExitedNormally()) << output;
  EXPECT_EQ(PeerValue(output, "found"), "1") << output;
  EXPECT_EQ(PeerValue(output, "4858"), "sent 3") << output;
  // 16 and 275 are kWmClose and kWmTimer, which were not allowed; error 5 is Win32's access
  // denied.
  EXPECT_EQ(PeerValue(output, "16"), "failed 5") << output;
  EXPECT_EQ(PeerValue(output, "275"), "failed 5") << output;
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(seen, std::vector<uint32_t>{4858});
}

// The peer of the test above, run as the user "nobody".
TEST(WindowPeer, DISABLED_SendAsOtherUser) {
  if (std::getenv("ZELTRANO_TEST_PEER") == nullptr) GTEST_SKIP();
  // The group goes first: once setuid has given up root, setgid would be refused.
  ASSERT_EQ(setgid(65534), 0);
  ASSERT_EQ(setuid(65534), 0);
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  WindowHandle target = windows.FindWindow("Guarded");
  // The leading line break separates the first value from whatever the test framework printed
  // before it.
  std::printf("\nfound=%d\n", target != 0 ? 1 : 0);
  for (uint32_t message : {4858u, kWmClose, kWmTimer}) {
    LResult result = 0;
    bool sent = windows.SendMessageTimeout(target, {message, 113, 0, nullptr}, 5s, &result);
    // Prints lines such as "4858=sent 3" or "16=failed 5", the result after a success and the
    // error code after a failure.
    std::printf("%u=%s %lld\n", message, sent ? "sent" : "failed",
                sent ? static_cast<long long>(result) : static_cast<long long>(GetLastError()));
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace zeltrano
