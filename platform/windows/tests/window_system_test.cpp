/*
 * Exercises the POSIX window system on a temporary root, where windows appear as sockets and class
 * markers under run/windows. Windows are served by the test's own thread or by a WindowThread, and
 * messages reach them from this process or from a PeerProcess. The DISABLED_ tests of WindowPeer
 * are the bodies of those peers: they skip unless their environment variable is set, and they
 * report in name=value lines that the parent reads with PeerValue. Tests that swap the timer
 * function or the descriptor limit put the old one back before they go on.
 */
#include "platform/windows/posix/posix_window_system.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/windows/main_loop.h"
#include "platform/windows/testing/refusing_timer_set_time.h"
#include "platform/windows/tests/window_test_support.h"
#include "platform/windows/window_frame.h"
#include "platform/windows/window_names.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using testing::BecomeNobody;
using testing::FunctionProcedure;
using testing::PeerProcess;
using testing::PeerValue;
using testing::WindowThread;

// For tests that need a window to exist but do not care what it answers.
LResult Ignore(WindowHandle, const WindowMessage&) { return 0; }

// root_ is declared before windows_, so the temporary root is in place by the time the fixture
// asks for the window system.
class WindowSystemTest : public ::testing::Test {
 protected:
  std::string Folder() const { return root_.path() + "/run/windows"; }
  bool Exists(const std::string& name) const {
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone.
    return lstat((Folder() + "/" + name).c_str(), &info) == 0;
  }

  TemporaryRoot root_;
  PosixWindowSystem& windows_ = PosixWindowSystem::Instance();
};

TEST_F(WindowSystemTest, WindowIsFoundByItsClassUntilDestroyed) {
  FunctionProcedure procedure(Ignore);
  WindowHandle first = windows_.CreateWindow("GPS:RaRoridOved?", procedure);
  WindowHandle second = windows_.CreateWindow("Client", procedure);
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  EXPECT_EQ(ProcessOfWindowHandle(first), static_cast<uint32_t>(getpid()));

  EXPECT_TRUE(windows_.IsWindow(first));
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved?"), first);
  EXPECT_EQ(windows_.FindWindow("Client"), second);
  // One character short of the first class: a class is matched whole, not by its beginning.
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved"), 0u);
  EXPECT_TRUE(Exists(WindowEndpointName(first)));

  struct stat info {};
  ASSERT_EQ(stat(Folder().c_str(), &info), 0);
  // The mask keeps the permission bits and the special ones. Everybody may create entries here,
  // while the sticky bit keeps users from removing each other's.
  EXPECT_EQ(info.st_mode & 07777, 01777u);

  EXPECT_TRUE(windows_.DestroyWindow(first));
  EXPECT_FALSE(windows_.IsWindow(first));
  EXPECT_EQ(windows_.FindWindow("GPS:RaRoridOved?"), 0u);
  EXPECT_FALSE(Exists(WindowEndpointName(first)));
  // A marker is named by the class prefix followed by the endpoint name, and it has to go together
  // with the socket.
  EXPECT_FALSE(Exists(*ClassMarkerPrefix("GPS:RaRoridOved?") + WindowEndpointName(first)));
  // A second destroy of the same handle reports failure.
  EXPECT_FALSE(windows_.DestroyWindow(first));
  EXPECT_TRUE(windows_.DestroyWindow(second));
  // Neither window has left a socket or a marker behind.
  EXPECT_TRUE(std::filesystem::is_empty(Folder()));
}

TEST_F(WindowSystemTest, ClassNamesOutsideTheLimitsMakeNoWindow) {
  FunctionProcedure procedure(Ignore);
  EXPECT_EQ(windows_.CreateWindow("", procedure), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // One byte above the longest class name.
  EXPECT_EQ(windows_.CreateWindow(std::string(kMaxWindowClassBytes + 1, 'c'), procedure), 0u);
  EXPECT_EQ(windows_.FindWindow(""), 0u);
}

TEST_F(WindowSystemTest, NumbersThatAreNoWindow) {
  FunctionProcedure procedure(Ignore);
  // The one real window here; the link and the number above 32 bits are both built from it.
  WindowHandle live = windows_.CreateWindow("Live", procedure);
  ASSERT_NE(live, 0u);

  // A window of an ended process leaves its socket behind.
  const WindowHandle stale = MakeWindowHandle(4194301, 7);
  {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = Folder() + "/" + WindowEndpointName(stale);
    // strcpy below checks no length. Strictly less leaves room for the terminating zero.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket does not remove its file, so the name stays with nobody listening
    // behind it.
    close(fd);
  }
  const WindowHandle plainFile = MakeWindowHandle(4194301, 8);
  std::ofstream(Folder() + "/" + WindowEndpointName(plainFile)) << "x";
  // A link that leads to a live window is not that window.
  const WindowHandle link = MakeWindowHandle(4194301, 9);
  // The target is a bare name, which resolves within the folder that holds the link.
  ASSERT_EQ(symlink(WindowEndpointName(live).c_str(), (Folder() + "/" + WindowEndpointName(link)).c_str()), 0);
  // A marker for the dead socket, so that FindWindow("Stale") below finds an entry it must reject.
  symlink(WindowEndpointName(stale).c_str(),
               (Folder() + "/" + *ClassMarkerPrefix("Stale") + WindowEndpointName(stale)).c_str());

  // The last case carries the live handle in its low 32 bits and one bit above them. Code that cut
  // the number to 32 bits would reach the live window.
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
    // A value no send here would return: a failed send must leave the caller's result as it was.
    LResult result = 99;
    EXPECT_FALSE(windows_.SendMessageTimeout(c.window, {kWmUser, 1, 2, nullptr}, 1s, &result)) << c.what;
    EXPECT_EQ(GetLastError(), WindowSystem::kErrorInvalidWindowHandle) << c.what;
    EXPECT_EQ(result, 99) << c.what;
    EXPECT_FALSE(windows_.PostMessage(c.window, kWmUser, 1, 2)) << c.what;
  }
  EXPECT_EQ(windows_.FindWindow("Stale"), 0u);
  EXPECT_TRUE(windows_.DestroyWindow(live));
}

TEST_F(WindowSystemTest, SendRunsTheProcedureOnTheWindowsThreadAndReturnsItsResult) {
  std::mutex lock;
  // Filled on the owner's thread and read on the test's, hence the lock on both sides.
  std::vector<WindowMessage> seen;
  std::thread::id ranOn;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(message);
    ranOn = std::this_thread::get_id();
    // For the first send below, 21 * 2 - (-3) gives 45, so both parameters and the sign of lParam
    // enter the answer.
    return static_cast<LResult>(message.wParam * 2 - static_cast<WParam>(message.lParam));
  });
  ASSERT_NE(owner.handle(), 0u);

  LResult result = 0;
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {4858, 21, -3, nullptr}, 5s, &result));
  EXPECT_EQ(result, 45);
  // wParam has all bits set but the top one and lParam is negative, which would show a value
  // narrowed on its way.
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, ~WParam{0} >> 1, -1, nullptr}, 5s, &result));
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, 4858u);
  EXPECT_EQ(seen[0].copyData, nullptr);
  EXPECT_EQ(seen[1].wParam, ~WParam{0} >> 1);
  EXPECT_EQ(seen[1].lParam, -1);
  // The procedure ran on the window's thread, not on the one that sent.
  EXPECT_EQ(ranOn, owner.id());
}

TEST_F(WindowSystemTest, CopyDataArrivesWhole) {
  std::mutex lock;
  std::vector<uint8_t> received;
  uint64_t kind = 0;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    // An answer of -1 makes the result check below fail if the message comes without its data.
    if (message.message != kWmCopyData || message.copyData == nullptr) return -1;
    std::lock_guard<std::mutex> guard(lock);
    auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
    // Copies the bytes while the message is being handled; the test compares them after the send
    // has returned.
    received.assign(bytes, bytes + message.copyData->cbData);
    kind = message.copyData->dwData;
    return 45054;
  });

  // No data at all, an ordinary record, and exactly the limit.
  for (size_t size : {size_t{0}, size_t{88}, size_t{WindowSystem::kMaxCopyDataBytes}}) {
    std::vector<uint8_t> payload(size);
    // The pattern runs 1, 8, 15 and so on and repeats only after 256 bytes, so a shifted or
    // missing piece does not compare equal.
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 1);
    // The kind changes with the size, 45054 for the first round and 45142 for the second, so a
    // value left from an earlier round is noticed.
    CopyData data{45054 + size, payload.data(), static_cast<uint32_t>(size)};
    LResult result = 0;
    ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, &data}, 5s, &result)) << size;
    EXPECT_EQ(result, 45054);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, payload) << size;
    EXPECT_EQ(kind, 45054 + size);
  }

  // One byte above the limit is refused as a bad parameter instead of being cut.
  std::vector<uint8_t> tooLarge(WindowSystem::kMaxCopyDataBytes + 1);
  CopyData data{1, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())};
  LResult result = 0;
  EXPECT_FALSE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, &data}, 5s, &result));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // A copy-data message without a CopyData record is refused as well.
  EXPECT_FALSE(windows_.SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, nullptr}, 5s, &result));
  // PostMessage has no parameter for the data, so this message can only be sent.
  EXPECT_FALSE(windows_.PostMessage(owner.handle(), kWmCopyData, 0, 0));
}

// The exchange of the location request: the window answers a request by
// sending its reply to the requester's window while the requester still
// waits for the result of its own send.
TEST_F(WindowSystemTest, ASendBackToTheWaitingSenderIsHandledWhileItWaits) {
  // The server returns 1 only if its own send was answered with 45054. The 1 the test receives
  // therefore proves that the inner exchange finished before the outer send did.
  WindowThread server("Server", [&](WindowHandle self, const WindowMessage& message) -> LResult {
    if (message.message != 4858) return 0;
    uint8_t record[88] = {11};
    CopyData data{45054, record, sizeof record};
    LResult answer = 0;
    // wParam of the request holds the requester's window, and the reply goes there while this
    // procedure is still running.
    if (!PosixWindowSystem::Instance().SendMessageTimeout(message.wParam, {kWmCopyData, self, 0, &data}, 5s,
                                                          &answer)) {
      return -1;
    }
    return answer == 45054 ? 1 : 0;
  });

  std::thread::id replyThread;
  uint8_t firstByte = 0;
  // These two captured variables need no lock: the client's procedure runs on the test's thread,
  // inside its wait for the send below.
  FunctionProcedure client([&](WindowHandle, const WindowMessage& message) -> LResult {
    replyThread = std::this_thread::get_id();
    firstByte = static_cast<const uint8_t*>(message.copyData->lpData)[0];
    return 45054;
  });
  // Created on the thread that is about to send, so the waiting send itself can serve this window.
  WindowHandle me = windows_.CreateWindow("Client", client);
  ASSERT_NE(me, 0u);
  LResult result = 0;
  ASSERT_TRUE(windows_.SendMessageTimeout(server.handle(), {4858, me, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(replyThread, std::this_thread::get_id());
  EXPECT_EQ(firstByte, 11);
  windows_.DestroyWindow(me);
}

TEST_F(WindowSystemTest, SendGivesUpAfterItsBound) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> handled = 0;
  WindowThread busy("Busy", [&](WindowHandle, const WindowMessage& message) -> LResult {
    // Only kWmUser blocks; the later messages have other numbers and are answered as soon as the
    // thread is free.
    if (message.message == kWmUser) released.wait();
    ++handled;
    return 7;
  });
  // Posted and not sent, so the test goes on while the window's thread is held.
  ASSERT_TRUE(windows_.PostMessage(busy.handle(), kWmUser, 0, 0));

  auto start = std::chrono::steady_clock::now();
  LResult result = 0;
  EXPECT_FALSE(windows_.SendMessageTimeout(busy.handle(), {kWmUser + 1, 0, 0, nullptr}, 200ms, &result));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  // The send must use its whole bound and not give up early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  release.set_value();
  // The window's late handling of the abandoned send goes nowhere.
  ASSERT_TRUE(windows_.SendMessageTimeout(busy.handle(), {kWmUser + 2, 0, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 7);
  // The post, the abandoned send and the last send: giving up on the sender's side does not take
  // the message back.
  EXPECT_EQ(handled, 3);
}

TEST_F(WindowSystemTest, SendsWaitingForAWindowThatEndsFailAtOnce) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  WindowThread ending("Ending", [&](WindowHandle self, const WindowMessage& message) -> LResult {
    // The window destroys itself from its own procedure, because a destroy from another thread is
    // refused.
    if (message.message == kWmUser) {
      released.wait();
      PosixWindowSystem::Instance().DestroyWindow(self);
    }
    return 1;
  });
  const WindowHandle window = ending.handle();
  // Holds the window's thread in the procedure, so the send that follows has to wait.
  ASSERT_TRUE(windows_.PostMessage(window, kWmUser, 0, 0));
  auto waiting = std::async(std::launch::async, [&] {
    LResult result = 0;
    // The bound of 60 s is longer than the 30 s the test waits for the future, so a send that
    // merely ran out of time would fail the test.
    bool sent = PosixWindowSystem::Instance().SendMessageTimeout(window, {kWmUser + 1, 0, 0, nullptr}, 60s, &result);
    // The error is read on the sending thread right after the send and handed over with the
    // outcome.
    return std::make_pair(sent, GetLastError());
  });
  std::this_thread::sleep_for(100ms);  // the send is connected and waits
  release.set_value();
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  auto [sent, error] = waiting.get();
  EXPECT_FALSE(sent);
  // Which error it is stays open; it must just not be the one for an expired bound.
  EXPECT_NE(error, static_cast<uint32_t>(kErrorTimeout));
}

TEST_F(WindowSystemTest, PostedMessagesRunInOrderOnTheOwnersThread) {
  std::mutex lock;
  std::vector<WParam> order;
  std::vector<std::thread::id> threads;
  std::promise<void> last;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(message.wParam);
    threads.push_back(std::this_thread::get_id());
    // With the posts in order, the fifth is the last, and the test may look at the lists once it
    // is through.
    if (message.wParam == 5) last.set_value();
    return 0;
  });
  std::thread poster([&] {
    for (WParam i = 1; i <= 5; ++i) EXPECT_TRUE(PosixWindowSystem::Instance().PostMessage(owner.handle(), 0x411, i, 0));
  });
  // All five posts are made before the wait starts: posting does not wait for the handling.
  poster.join();
  ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(order, (std::vector<WParam>{1, 2, 3, 4, 5}));
  for (auto id : threads) EXPECT_EQ(id, owner.id());
}

TEST_F(WindowSystemTest, TimersExpireOnTheOwnersThreadUntilKilled) {
  std::atomic<int> expiries = 0;
  std::atomic<bool> wrongThread = false;
  std::atomic<WParam> lastId = 0;
  // A plain variable, written below before the timer is set. The procedure reads it only for timer
  // messages, so no read comes before the write.
  std::thread::id ownerId;
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmTimer) return 0;
    lastId = message.wParam;
    if (std::this_thread::get_id() != ownerId) wrongThread = true;
    ++expiries;
    return 0;
  });
  ownerId = owner.id();

  ASSERT_TRUE(windows_.SetTimer(owner.handle(), 101, 20ms));
  // Waits up to 500 times 10 ms, which is 5 s, but ends as soon as three expiries are in.
  for (int i = 0; i < 500 && expiries < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(expiries, 3);
  EXPECT_EQ(lastId, 101u);
  EXPECT_FALSE(wrongThread);

  EXPECT_TRUE(windows_.KillTimer(owner.handle(), 101));
  // Lets an expiry that was already under way at the kill finish before the count is taken.
  std::this_thread::sleep_for(60ms);
  int settled = expiries;
  // Five periods of the killed timer, in which the count must stand still.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(expiries, settled);
  // Already killed, and in the next line a timer that was never set: both report failure.
  EXPECT_FALSE(windows_.KillTimer(owner.handle(), 101));
  EXPECT_FALSE(windows_.KillTimer(owner.handle(), 113));

  // Armed again, the same timer runs again.
  ASSERT_TRUE(windows_.SetTimer(owner.handle(), 101, 20ms));
  for (int i = 0; i < 500 && expiries == settled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(expiries, settled);
  EXPECT_TRUE(windows_.KillTimer(owner.handle(), 101));

  // A handle with no window behind it cannot be given a timer.
  EXPECT_FALSE(windows_.SetTimer(MakeWindowHandle(4194301, 3), 101, 20ms));
}

// The owner's loop sleeps without a bound in PumpMessages: only the
// refused timer's own bound brings it round in time.
TEST_F(WindowSystemTest, ARefusedArmingIsRetriedAndWmTimerArrivesAllTheSame) {
  // One refusal is used up by SetTimer itself, three also cover some of the retries, and a million
  // do not run out within the test.
  for (int refused : {1, 3, 1000000}) {
    SCOPED_TRACE(refused);
    std::atomic<int> expiries = 0;
    WindowThread owner("Refused", [&](WindowHandle, const WindowMessage& message) -> LResult {
      if (message.message == kWmTimer && message.wParam == 101) ++expiries;
      return 0;
    });
    // Set before the refusing function is installed, so the very first arming already meets it.
    timerSetRefusals = refused;
    windows_.SetTimerSetTime(&RefusingTimerSetTime);
    // False tells of the refused arming, yet the timer is kept, as the expiries below show.
    EXPECT_FALSE(windows_.SetTimer(owner.handle(), 101, 30ms));
    for (int i = 0; i < 1000 && expiries < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(expiries, 3);

    // The kill succeeds although SetTimer returned false: the timer is known to the window system
    // whether armed or not.
    EXPECT_TRUE(windows_.KillTimer(owner.handle(), 101));
    std::this_thread::sleep_for(60ms);
    const int settled = expiries;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(expiries, settled) << "a killed timer, armed or not, expires no more";
    // The function belongs to the shared window system, so the real one is put back in each round,
    // before the next sets its own count.
    windows_.SetTimerSetTime(&timerfd_settime);
    timerSetRefusals = 0;
  }
}

// The same in the main thread's own loop, which also sleeps without a
// bound while no main-thread timer is refused.
TEST_F(WindowSystemTest, TheMainLoopBringsARefusedWindowTimerAllTheSame) {
  std::atomic<int> expiries = 0;
  FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    // The counter is increased only for timer 101, as the conditions before it are checked first.
    // The comparison with 3 holds once, so the loop is told to quit once.
    if (message.message == kWmTimer && message.wParam == 101 && ++expiries == 3) QuitMainLoop(0);
    return 0;
  });
  const WindowHandle window = windows_.CreateWindow("RefusedInMainLoop", procedure);
  ASSERT_NE(window, 0u);
  timerSetRefusals = 1000000;
  windows_.SetTimerSetTime(&RefusingTimerSetTime);
  EXPECT_FALSE(windows_.SetTimer(window, 101, 30ms));
  std::atomic<bool> ended = false;
  std::thread guard([&] {  // a fault fails the test instead of hanging it
    // Looks at ended every 10 ms for at most 10 s, and then ends the loop itself.
    for (int i = 0; i < 1000 && !ended; ++i) std::this_thread::sleep_for(10ms);
    if (!ended) QuitMainLoop(0);
  });
  RunMainLoop();
  // Set before the join, so the guard leaves at its next look and does not ask a finished loop to
  // quit.
  ended = true;
  guard.join();
  EXPECT_GE(expiries, 3);
  windows_.SetTimerSetTime(&timerfd_settime);
  timerSetRefusals = 0;
  EXPECT_TRUE(windows_.DestroyWindow(window));
}

TEST_F(WindowSystemTest, OnlyTheOwnersThreadDestroysAWindow) {
  FunctionProcedure procedure(Ignore);
  WindowHandle mine = windows_.CreateWindow("Mine", procedure);
  // Starts as true, so the false expected below can come only from the refused call.
  bool destroyed = true;
  std::thread([&] { destroyed = PosixWindowSystem::Instance().DestroyWindow(mine); }).join();
  EXPECT_FALSE(destroyed);
  // The refused destroy has left the window usable.
  EXPECT_TRUE(windows_.IsWindow(mine));
  EXPECT_TRUE(windows_.DestroyWindow(mine));
}

// Without a descriptor to spare, an accept fails and the connection stays
// in the endpoint's backlog: the endpoint rests for a while instead of
// keeping the thread busy, and its sender is served once descriptors are
// free again.
TEST_F(WindowSystemTest, AnEndpointThatCannotAcceptRestsAndServesItsSenderLater) {
  FunctionProcedure procedure([](WindowHandle, const WindowMessage&) -> LResult { return 7; });
  const WindowHandle window = windows_.CreateWindow("Starved", procedure);
  ASSERT_NE(window, 0u);
  // This descriptor becomes readable when the calling thread's windows have something to do, which
  // lets the test watch for work without handling it.
  const int queueFd = windows_.ThreadQueueDescriptor();
  PeerProcess sender("WindowPeer.DISABLED_SendOnce", {"ZELTRANO_TEST_TARGET=" + std::to_string(window)});
  ASSERT_TRUE(sender.started());
  // Polls without dispatching, so the peer's connection is still waiting to be accepted when the
  // limit is lowered.
  pollfd ready{queueFd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 20000), 1) << "the sender's connection never came";

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  bool rested = false;
  for (int probe = 0; probe < 20 && !rested; ++probe) {
    // Descriptors from the lowest free one on are refused.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // open returns the lowest free number, and it is closed again at once. If that was 9, a limit
    // of 9 permits only 0 to 8: new descriptors are refused while the open ones keep working.
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    // Only the soft limit is changed; the hard limit stays, so the old value can be restored.
    rlimit starved = limit;
    starved.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &starved), 0);
    // Taken before the dispatch, so the elapsed time is never shorter than the age of the rest
    // that begins inside it.
    const auto start = std::chrono::steady_clock::now();
    windows_.DispatchMessages();
    pollfd after{queueFd, POLLIN, 0};
    // A timeout of 0 only asks for the present state: 0 means the endpoint has stopped asking for
    // attention.
    const int readable = poll(&after, 1, 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Restored before the results are checked, so nothing after this line runs short of
    // descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Within the rest the thread has nothing to do; later the answer says
    // nothing, and the probe is made again.
    if (elapsed < 80ms) {
      EXPECT_EQ(readable, 0) << "the endpoint stays readable after a refused accept";
      rested = true;
    } else {
      std::this_thread::sleep_for(150ms);
      windows_.DispatchMessages();
    }
  }
  EXPECT_TRUE(rested);

  // Up to 200 rounds of 100 ms, about the 20 s the sender allows for its send.
  for (int round = 0; round < 200 && !sender.Finished(); ++round) windows_.PumpMessages(100ms);
  const std::string output = sender.Output();
  // The 7 is this window's answer, so the connection that could not be accepted earlier was served
  // after all.
  EXPECT_EQ(PeerValue(output, "result"), "sent 7") << output;
  windows_.DestroyWindow(window);
}

// The sender of the test above: one message to the window named by
// ZELTRANO_TEST_TARGET.
TEST(WindowPeer, DISABLED_SendOnce) {
  const char* target = std::getenv("ZELTRANO_TEST_TARGET");
  if (target == nullptr) GTEST_SKIP();
  LResult result = 0;
  bool sent = PosixWindowSystem::Instance().SendMessageTimeout(std::strtoull(target, nullptr, 10),
                                                              {kWmUser + 5, 0, 0, nullptr}, 20s, &result);
  // The newline in front keeps the pair on a line of its own, whatever the test runner printed
  // before. The number is the answer after "sent" and the error code after "failed".
  std::printf("\nresult=%s %lld\n", sent ? "sent" : "failed",
              sent ? static_cast<long long>(result) : static_cast<long long>(GetLastError()));
  std::fflush(stdout);
}

TEST_F(WindowSystemTest, GarbageAtTheEndpointLeavesTheWindowAnswering) {
  std::atomic<int> handled = 0;
  // The answer is the running count, so the sender learns how many messages have reached the
  // procedure.
  WindowThread owner("Owner", [&](WindowHandle, const WindowMessage&) -> LResult { return ++handled; });
  const std::string path = Folder() + "/" + WindowEndpointName(owner.handle());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());

  // Nothing, too little for a header, a short run of equal bytes, and one very large packet;
  // random ones follow.
  std::vector<std::vector<uint8_t>> packets = {{}, {1, 2, 3}, std::vector<uint8_t>(48, 0xFF),
                                               std::vector<uint8_t>(100000, 0x5A)};
  // A fixed seed repeats the same packets from run to run with the same library.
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
    // The result is not checked, since the window may already have closed the connection;
    // MSG_NOSIGNAL turns the SIGPIPE of that case into an error.
    send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
    open.push_back(fd);  // some stay connected without a reply
  }
  int silent = socket(AF_UNIX, SOCK_SEQPACKET, 0);  // connected, never sends
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  LResult result = 0;
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, 0, 0, nullptr}, 5s, &result));
  // The first message to reach the procedure is this send: none of the 54 packets was taken for a
  // request.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(handled, 1);
  for (int fd : open) close(fd);
  close(silent);
  // Asked again after all the connections have been closed at once.
  ASSERT_TRUE(windows_.SendMessageTimeout(owner.handle(), {kWmUser, 0, 0, nullptr}, 5s, &result));
  EXPECT_EQ(result, 2);
}

// A window takes from processes of other users only the messages it
// allows; the rest fail for the sender and never reach the procedure.
TEST_F(WindowSystemTest, OtherUsersSendOnlyTheAllowedMessages) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  // The peer gives up root's rights, so the folder must be open to others for it to reach the
  // windows.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  std::mutex lock;
  std::vector<uint32_t> seen;
  WindowThread owner("Guarded", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::lock_guard<std::mutex> guard(lock);
    seen.push_back(message.message);
    return 3;
  });
  // Allows this one message; the other two the peer tries stay closed to it.
  ASSERT_TRUE(windows_.AllowMessageFromOtherUsers(owner.handle(), 4858));

  PeerProcess peer("WindowPeer.DISABLED_SendAsOtherUser", {"ZELTRANO_TEST_PEER=1"});
  ASSERT_TRUE(peer.started());
  std::string output = peer.Output();
  EXPECT_TRUE(peer.ExitedNormally()) << output;
  EXPECT_EQ(PeerValue(output, "found"), "1") << output;
  EXPECT_EQ(PeerValue(output, "4858"), "sent 3") << output;
  // 16 and 275 are the numbers of kWmClose and kWmTimer as the peer prints them, and 5 is the
  // Win32 error for denied access.
  EXPECT_EQ(PeerValue(output, "16"), "failed 5") << output;
  EXPECT_EQ(PeerValue(output, "275"), "failed 5") << output;
  std::lock_guard<std::mutex> guard(lock);
  // The refusals took place before the procedure: it saw just the allowed message.
  EXPECT_EQ(seen, std::vector<uint32_t>{4858});
}

// The peer of the test above, run as the user "nobody".
TEST(WindowPeer, DISABLED_SendAsOtherUser) {
  if (std::getenv("ZELTRANO_TEST_PEER") == nullptr) GTEST_SKIP();
  // The group goes first, because after setuid the process no longer has the right to change it.
  ASSERT_EQ(setgid(65534), 0);
  ASSERT_EQ(setuid(65534), 0);
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  WindowHandle target = windows.FindWindow("Guarded");
  std::printf("\nfound=%d\n", target != 0 ? 1 : 0);
  // The number itself is the name under which each outcome is printed.
  for (uint32_t message : {4858u, kWmClose, kWmTimer}) {
    LResult result = 0;
    bool sent = windows.SendMessageTimeout(target, {message, 113, 0, nullptr}, 5s, &result);
    std::printf("%u=%s %lld\n", message, sent ? "sent" : "failed",
                sent ? static_cast<long long>(result) : static_cast<long long>(GetLastError()));
  }
  std::fflush(stdout);
}


// A process killed with its windows open leaves their entries behind; the
// next window system that starts on the folder removes them, and leaves
// those of a process that still runs.
TEST_F(WindowSystemTest, EntriesOfKilledProcessesGoWhenAWindowSystemStarts) {
  PeerProcess killed("WindowPeer.DISABLED_Linger", {"ZELTRANO_TEST_LINGER=Killed"});
  PeerProcess alive("WindowPeer.DISABLED_Linger", {"ZELTRANO_TEST_LINGER=Alive"});
  // Both peers print their handle after creating the window, so their entries exist from here on.
  ASSERT_FALSE(killed.WaitForValue("window", 20s).empty());
  ASSERT_FALSE(alive.WaitForValue("window", 20s).empty());
  killed.Kill(SIGKILL);
  // Each window has a socket and a marker, which makes four for the two. The killed process had no
  // chance to remove its pair, and the fixture's call of Instance() has not removed it either.
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(Folder()), {}), 4);

  // The first search of this test on the folder; by the time it returns, the dead entries have to
  // be gone.
  EXPECT_EQ(windows_.FindWindow("Killed"), 0u);
  EXPECT_NE(windows_.FindWindow("Alive"), 0u);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Folder())) left.push_back(entry.path().filename());
  // A directory is read in no particular order, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // The printed handle is also the name of the socket file, and it was printed long ago, so one
  // second is plenty.
  const std::string window = alive.WaitForValue("window", 1s);
  std::vector<std::string> expected{*ClassMarkerPrefix("Alive") + window, window};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

// The peer of the test above: a window that stays until the process ends.
TEST(WindowPeer, DISABLED_Linger) {
  const char* className = std::getenv("ZELTRANO_TEST_LINGER");
  if (className == nullptr) GTEST_SKIP();
  FunctionProcedure procedure(Ignore);
  WindowHandle window = PosixWindowSystem::Instance().CreateWindow(className, procedure);
  std::printf("\nwindow=%llu\n", static_cast<unsigned long long>(window));
  // Without the flush the line could stay in the buffer while the process sleeps, and be lost when
  // it is killed.
  std::fflush(stdout);
  // No messages are pumped, as only the entries in the folder matter. The peer ends by itself if
  // the parent does not kill it.
  std::this_thread::sleep_for(30s);
}

// Runs the peer `mode` of WindowPeer.DISABLED_AsNobody below with the
// values `environment`; the root folder is opened to the peer first.
class OtherUserTest : public WindowSystemTest {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the body of the test from running too.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  }

  static std::unique_ptr<PeerProcess> StartPeer(const std::string& mode, std::vector<std::string> environment = {}) {
    environment.push_back("ZELTRANO_TEST_PEER_MODE=" + mode);
    auto peer = std::make_unique<PeerProcess>("WindowPeer.DISABLED_AsNobody", environment);
    // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that returns
    // nothing.
    EXPECT_TRUE(peer->started());
    return peer;
  }

  // A file in the root folder that the peer waits for.
  void Signal(const std::string& name) { std::ofstream(root_.path() + "/" + name) << "1"; }
};

// Another user's window of a class, or a marker of that class planted by
// another user, is no window of that class for anybody else; the peer
// itself sees its own window, and nothing through the planted marker.
TEST_F(OtherUserTest, FindingSeesOnlyTheWindowsOfTheCallersAccountAndTheAdministrators) {
  WindowThread mine("Other", [](WindowHandle, const WindowMessage&) -> LResult { return 0; });
  auto peer = StartPeer("plant", {"ZELTRANO_TEST_TARGET=" + std::to_string(mine.handle())});
  // Printed last by the peer, after its window and its marker are in place.
  ASSERT_EQ(peer->WaitForValue("ready", 20s), "1");

  // At this moment the only window of this class is the peer's.
  EXPECT_EQ(windows_.FindWindow("Forged"), 0u);
  EXPECT_EQ(windows_.FindWindow("Planted"), 0u);
  EXPECT_EQ(windows_.FindWindow("Other"), mine.handle());
  WindowThread trusted("Forged", [](WindowHandle, const WindowMessage&) -> LResult { return 0; });
  // With a window of each user in the class, the search passes over the peer's and returns the
  // caller's own.
  EXPECT_EQ(windows_.FindWindow("Forged"), trusted.handle());

  // The peer keeps its window until this file appears, so the searches above ran against a live
  // one.
  Signal("done");
  std::string output = peer->Output();
  EXPECT_TRUE(peer->ExitedNormally()) << output;
  EXPECT_NE(PeerValue(output, "ownForged"), "0") << output;
  EXPECT_EQ(PeerValue(output, "ownForged"), PeerValue(output, "window")) << output;
  EXPECT_EQ(PeerValue(output, "planted"), "0") << output;
  // The other direction: a window owned by root is visible to an ordinary user.
  EXPECT_EQ(PeerValue(output, "other"), std::to_string(mine.handle())) << output;
}

// WM_COPYDATA from another process reaches a window only when its wParam
// names a window of the sending process.
TEST_F(OtherUserTest, CopyDataNamesAWindowOfItsSender) {
  std::mutex lock;
  std::vector<WParam> senders;
  WindowThread receiver("Receiver", [&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData) return 0;
    std::lock_guard<std::mutex> guard(lock);
    senders.push_back(message.wParam);
    return 45054;
  });
  // Lets the message itself through for other users, so that the refusals below depend on wParam
  // alone.
  ASSERT_TRUE(windows_.AllowMessageFromOtherUsers(receiver.handle(), kWmCopyData));

  auto peer = StartPeer("copydata");
  std::string output = peer->Output();
  EXPECT_TRUE(peer->ExitedNormally()) << output;
  const std::string own = PeerValue(output, "window");
  EXPECT_EQ(PeerValue(output, "own"), "sent 45054") << output;
  // This number is a live window, but one of the receiving process and not of the sender.
  EXPECT_EQ(PeerValue(output, "receiver"), "failed 5") << output;
  EXPECT_EQ(PeerValue(output, "made-up"), "failed 5") << output;
  EXPECT_EQ(PeerValue(output, "zero"), "failed 5") << output;
  std::lock_guard<std::mutex> guard(lock);
  // The peer makes four sends, and only the one that names its own window arrives.
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(std::to_string(senders[0]), own);
}

// One user's connections that never deliver a request neither shut out
// another user nor stay for ever.
TEST_F(OtherUserTest, IdleConnectionsOfOneUserShutOutNobodyElse) {
  WindowThread crowded("Crowded", [](WindowHandle, const WindowMessage&) -> LResult { return 7; });
  auto peer = StartPeer("idle");
  const std::string held = peer->WaitForValue("held", 20s);
  ASSERT_FALSE(held.empty());
  // The peer tries 300 connections and stops at the first that fails, so this demands that every
  // one succeeded.
  EXPECT_GE(std::stoi(held), 300);

  for (int i = 0; i < 3; ++i) {
    LResult result = 0;
    EXPECT_TRUE(windows_.SendMessageTimeout(crowded.handle(), {kWmUser, 0, 0, nullptr}, 5s, &result))
        << GetLastError();
    EXPECT_EQ(result, 7);
  }
  // A sender that takes its time between connecting and sending waits
  // among the connections of its own user.
  const std::string path = Folder() + "/" + WindowEndpointName(crowded.handle());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, path.c_str());
  // Built by hand, because SendMessageTimeout gives no way to pause between connecting and
  // sending.
  int slow = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(connect(slow, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::this_thread::sleep_for(200ms);
  WindowRequest request;
  request.target = crowded.handle();
  request.message = kWmUser;
  auto header = EncodeWindowRequestHeader(request);
  // The request carries no data, so the header is the whole packet.
  ASSERT_EQ(send(slow, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
  pollfd reply{slow, POLLIN, 0};
  ASSERT_EQ(poll(&reply, 1, 5000), 1);
  // Sized for exactly one reply, and the length received must match it.
  std::array<uint8_t, kWindowReplySize> bytes{};
  ASSERT_EQ(recv(slow, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  std::optional<WindowReply> decoded = DecodeWindowReply(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->result, 7);
  close(slow);
  std::string output = peer->Output();
  EXPECT_TRUE(peer->ExitedNormally()) << output;
  // The peer's oldest idle connection was closed by the window's side in the end.
  EXPECT_EQ(PeerValue(output, "firstClosed"), "1") << output;
}

// Posted messages of another user keep their order, wait behind those of
// the window's own process, and only a few of them wait at a time; the
// rest are dropped.
// They arrive while the window's thread waits in a send, which takes sent
// messages but leaves posted ones queued.
TEST_F(OtherUserTest, PostsOfAnotherUserAreBoundedAndWaitBehindTheOwn) {
  // The peer's "post" mode writes kFromPeer and kSync as kWmUser + 2 and kWmUser + 4; the two
  // places must stay in step.
  constexpr uint32_t kBlock = kWmUser + 1, kFromPeer = kWmUser + 2, kOwn = kWmUser + 3, kSync = kWmUser + 4;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Answers nothing until released, which holds the queue's thread in its send for as long as the
  // test needs.
  WindowThread gate("Gate", [&](WindowHandle, const WindowMessage&) -> LResult {
    released.wait();
    return 1;
  });
  std::promise<void> blocked;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> order;
  WindowThread queue("Queue", [&](WindowHandle, const WindowMessage& message) -> LResult {
    std::string seen;
    if (message.message == kBlock) {
      // A promise can be set once only, so kBlock must be posted once only.
      blocked.set_value();
      LResult result = 0;
      PosixWindowSystem::Instance().SendMessageTimeout(gate.handle(), {kWmUser, 0, 0, nullptr}, 30s, &result);
      // Noted after the send has returned. Posted messages stay queued during that wait, so
      // "block" comes first in the list.
      seen = "block";
    } else if (message.message == kOwn) {
      seen = "own";
    } else if (message.message == kFromPeer) {
      seen = std::to_string(message.wParam);
    } else {
      // This is kSync: answered with 1 and left out of the list, as it is sent and gets handled
      // during the wait.
      return 1;
    }
    std::lock_guard<std::mutex> guard(lock);
    order.push_back(seen);
    changed.notify_all();
    return 0;
  });
  ASSERT_TRUE(windows_.AllowMessageFromOtherUsers(queue.handle(), kFromPeer));
  ASSERT_TRUE(windows_.AllowMessageFromOtherUsers(queue.handle(), kSync));

  ASSERT_TRUE(windows_.PostMessage(queue.handle(), kBlock, 0, 0));
  // Ensures the block message is being handled before the peer starts, so its posts cannot run
  // early.
  ASSERT_EQ(blocked.get_future().wait_for(20s), std::future_status::ready);
  auto peer = StartPeer("post");
  // The peer's send after its posts comes back once all of them are in.
  ASSERT_EQ(peer->WaitForValue("posted", 20s), "sent 1");
  // Posted after all of the peer's messages, yet expected ahead of them.
  ASSERT_TRUE(windows_.PostMessage(queue.handle(), kOwn, 0, 0));
  release.set_value();
  auto seen = [&](size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, 20s, [&] { return order.size() >= count; });
  };
  // "block", "own" and the peer's messages that were kept.
  ASSERT_TRUE(seen(2 + PosixWindowSystem::kMaxPostedPerUser)) << ::testing::PrintToString(order);
  Signal("go");  // the peer posts once more, now that its earlier posts are done
  ASSERT_TRUE(seen(3 + PosixWindowSystem::kMaxPostedPerUser)) << ::testing::PrintToString(order);
  std::string output = peer->Output();
  EXPECT_TRUE(peer->ExitedNormally()) << output;
  std::lock_guard<std::mutex> guard(lock);
  // The peer posted 0 to 9 while the thread was held: 0 to 3 were kept and 4 to 9 dropped. The 99
  // came after the queue had drained and found room again.
  EXPECT_EQ(order, (std::vector<std::string>{"block", "own", "0", "1", "2", "3", "99"}));
}

// A window procedure that answers message kAsk by sending to the window
// in wParam, as the status window answers the location request.
class AskingWindow {
 public:
  // The peer modes "starve" and "slow" write this as kWmUser + 6, so a change here needs one
  // there.
  static constexpr uint32_t kAsk = kWmUser + 6;
  static constexpr uint32_t kOwn = kWmUser + 7;

  AskingWindow()
      : thread_("Asking", [this](WindowHandle self, const WindowMessage& message) -> LResult {
          if (message.message == kOwn) {
            std::lock_guard<std::mutex> guard(lock_);
            // The time of handling, which PostedMessageWait compares with the time of posting.
            ownHandled_ = std::chrono::steady_clock::now();
            changed_.notify_all();
            return 0;
          }
          if (message.message != kAsk) return 0;
          {
            // The lock is released again before the send below. Other sent messages can enter this
            // procedure on the same thread during that wait, and locking the mutex a second time
            // there would hang it.
            std::lock_guard<std::mutex> guard(lock_);
            ++asked_;
            // Counts the requests being handled inside one another. A second request taken during
            // the wait for the first would raise the maximum to 2.
            maxInside_ = std::max(maxInside_, ++inside_);
            changed_.notify_all();
          }
          LResult answer = 0;
          bool answered = PosixWindowSystem::Instance().SendMessageTimeout(
              message.wParam, {kWmUser + 8, self, 0, nullptr}, std::chrono::milliseconds(2000), &answer);
          std::lock_guard<std::mutex> guard(lock_);
          --inside_;
          // Hands the other window's answer through to the asker, or -1 when none came within the
          // bound.
          return answered ? answer : -1;
        }) {
    // Only kAsk has to be opened to other users; kOwn is posted by the window's own process.
    PosixWindowSystem::Instance().AllowMessageFromOtherUsers(thread_.handle(), kAsk);
  }

  WindowHandle handle() const { return thread_.handle(); }

  bool WaitUntilAsked() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, 20s, [&] { return asked_ > 0; });
  }

  // How long a message posted now waits for the window's thread.
  std::chrono::steady_clock::duration PostedMessageWait() {
    // Taken before the post, so the time left by an earlier call cannot satisfy the wait below.
    const auto posted = std::chrono::steady_clock::now();
    EXPECT_TRUE(PosixWindowSystem::Instance().PostMessage(handle(), kOwn, 0, 0));
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait_for(guard, 30s, [&] { return ownHandled_ >= posted; });
    return ownHandled_ - posted;
  }

  int maxInside() {
    std::lock_guard<std::mutex> guard(lock_);
    return maxInside_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int asked_ = 0, inside_ = 0, maxInside_ = 0;
  std::chrono::steady_clock::time_point ownHandled_{};
  // Declared last, so the other members exist before the thread starts and outlive it: its
  // destructor joins the thread before they go.
  WindowThread thread_;
};

// Twenty senders of another user name a window that never answers: they
// are handled one at a time, and a message of the window's own process
// waits for no more than a short share of one of them.
TEST_F(OtherUserTest, RequestsOfAnotherUserTakeTurnsAndYieldToOthers) {
  AskingWindow asking;
  auto peer = StartPeer("starve", {"ZELTRANO_TEST_TARGET=" + std::to_string(asking.handle())});
  // At least one request is being handled before the waits are measured.
  ASSERT_TRUE(asking.WaitUntilAsked());
  ASSERT_FALSE(peer->WaitForValue("senders", 20s).empty());
  for (int i = 0; i < 3; ++i) {
    // Shorter than the 2000 ms a request may wait for its answer, so a message that had to sit out
    // a whole request would fail here.
    EXPECT_LT(asking.PostedMessageWait(), std::chrono::milliseconds(1500)) << i;
  }
  EXPECT_EQ(asking.maxInside(), 1);
}

// Alone, a request of another user has the whole bound: a client window
// that takes a second to answer is answered.
TEST_F(OtherUserTest, ALoneRequestOfAnotherUserHasTheWholeBound) {
  AskingWindow asking;
  auto peer = StartPeer("slow", {"ZELTRANO_TEST_TARGET=" + std::to_string(asking.handle())});
  std::string output = peer->Output();
  EXPECT_TRUE(peer->ExitedNormally()) << output;
  // The number is the client's answer, passed on through the asking window. Its one second fits
  // into the 2000 ms bound.
  EXPECT_EQ(PeerValue(output, "asked"), "sent 45054") << output;
}

// The peers of the tests above, run as the user "nobody".
TEST(WindowPeer, DISABLED_AsNobody) {
  const char* modeText = std::getenv("ZELTRANO_TEST_PEER_MODE");
  if (modeText == nullptr) GTEST_SKIP();
  const std::string mode = modeText;
  const char* targetText = std::getenv("ZELTRANO_TEST_TARGET");
  // Without a target the handle is 0, which is no window.
  const WindowHandle target = targetText != nullptr ? std::stoull(targetText) : 0;
  const std::string root = std::getenv("ZELTRANO_ROOT");
  // Comes before the first use of the window system, so everything it creates or connects to is
  // done as the other user.
  ASSERT_TRUE(BecomeNobody());
  PosixWindowSystem& windows = PosixWindowSystem::Instance();
  auto waitFor = [&](const std::string& name) {
    struct stat info {};
    // Looks every 10 ms for at most 20 s, then returns in either case, so a parent that failed
    // does not leave the peer waiting for ever.
    for (int i = 0; i < 2000 && stat((root + "/" + name).c_str(), &info) != 0; ++i) std::this_thread::sleep_for(10ms);
  };
  auto print = [](const std::string& name, const std::string& value) {
    std::printf("\n%s=%s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
  };
  auto outcome = [](bool sent, LResult result) {
    // The error is asked for only after a failed send, and nothing else may be called between the
    // send and this.
    return sent ? "sent " + std::to_string(result) : "failed " + std::to_string(GetLastError());
  };
  FunctionProcedure answer([](WindowHandle, const WindowMessage&) -> LResult { return 45054; });

  if (mode == "plant") {
    WindowHandle own = windows.CreateWindow("Forged", answer);
    ASSERT_NE(own, 0u);
    const std::string folder = root + "/run/windows/";
    // A marker that claims the parent's window for a class it does not have; the link belongs to
    // this user.
    ASSERT_EQ(symlink(WindowEndpointName(target).c_str(),
                      (folder + *ClassMarkerPrefix("Planted") + WindowEndpointName(target)).c_str()),
              0);
    print("window", std::to_string(own));
    print("ownForged", std::to_string(windows.FindWindow("Forged")));
    print("planted", std::to_string(windows.FindWindow("Planted")));
    print("other", std::to_string(windows.FindWindow("Other")));
    // Has to stay the last line printed before the wait, because the parent starts its searches on
    // it.
    print("ready", "1");
    waitFor("done");
    windows.DestroyWindow(own);
  } else if (mode == "copydata") {
    WindowHandle own = windows.CreateWindow("Sender", answer);
    WindowHandle receiver = windows.FindWindow("Receiver");
    ASSERT_NE(receiver, 0u);
    uint8_t bytes[88] = {1, 2, 3};
    CopyData data{45054, bytes, sizeof bytes};
    // The three that must be refused go first and the valid one last.
    const std::pair<const char*, WParam> cases[] = {
        {"receiver", receiver}, {"made-up", MakeWindowHandle(1, 5)}, {"zero", 0}, {"own", own}};
    print("window", std::to_string(own));
    for (const auto& [name, sender] : cases) {
      LResult result = 0;
      bool sent = windows.SendMessageTimeout(receiver, {kWmCopyData, sender, 0, &data}, 5s, &result);
      print(name, outcome(sent, result));
    }
    windows.DestroyWindow(own);
  } else if (mode == "idle") {
    WindowHandle crowded = windows.FindWindow("Crowded");
    ASSERT_NE(crowded, 0u);
    const std::string path = root + "/run/windows/" + WindowEndpointName(crowded);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    std::vector<int> held;
    for (int i = 0; i < 300; ++i) {
      // Non-blocking, so a full backlog makes connect fail at once instead of holding up the loop.
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        break;
      }
      held.push_back(fd);
    }
    print("held", std::to_string(held.size()));
    // The first connection was taken and waits for its request; it is
    // closed once it has waited too long.
    pollfd first{held.empty() ? -1 : held[0], POLLIN, 0};
    // recv returning 0 means the other side closed the connection. With nothing held the
    // descriptor is -1, which poll ignores, and the result is "0".
    bool closed = poll(&first, 1, 10000) == 1 && recv(first.fd, nullptr, 0, MSG_DONTWAIT) == 0;
    print("firstClosed", closed ? "1" : "0");
    // Kept open until here, so the parent's own sends compete with the idle connections.
    for (int fd : held) close(fd);
  } else if (mode == "post") {
    WindowHandle queue = windows.FindWindow("Queue");
    ASSERT_NE(queue, 0u);
    // Each post reports success, also those beyond the bound: the sender is not told that a
    // message was dropped.
    for (WParam i = 0; i < 10; ++i) ASSERT_TRUE(windows.PostMessage(queue, kWmUser + 2, i, 0));
    LResult result = 0;
    bool sent = windows.SendMessageTimeout(queue, {kWmUser + 4, 0, 0, nullptr}, 10s, &result);
    print("posted", outcome(sent, result));
    waitFor("go");
    // A number the first ten do not use, so the parent can tell this late post from them.
    ASSERT_TRUE(windows.PostMessage(queue, kWmUser + 2, 99, 0));
  } else if (mode == "starve" || mode == "slow") {
    // A window whose thread answers after a second ("slow"), or never
    // takes its messages ("starve").
    std::promise<WindowHandle> made;
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    FunctionProcedure slow([](WindowHandle, const WindowMessage&) -> LResult {
      std::this_thread::sleep_for(1s);
      return 45054;
    });
    // The window is created, served and destroyed on this one thread, since only its own thread
    // may destroy it.
    std::thread owner([&] {
      WindowHandle window = PosixWindowSystem::Instance().CreateWindow("Client", slow);
      made.set_value(window);
      // The slow client pumps in slices of 50 ms so that it notices the end; the other one holds
      // its window but never looks at its messages.
      if (mode == "slow") {
        while (ended.wait_for(0s) != std::future_status::ready) PosixWindowSystem::Instance().PumpMessages(50ms);
      } else {
        ended.wait();
      }
      PosixWindowSystem::Instance().DestroyWindow(window);
    });
    const WindowHandle client = made.get_future().get();
    if (mode == "slow") {
      LResult result = 0;
      // The bound of 10 s is well above the asking window's 2 s, so the outcome depends on that
      // window and not on this send.
      bool sent = windows.SendMessageTimeout(target, {kWmUser + 6, client, 0, nullptr}, 10s, &result);
      print("asked", outcome(sent, result));
    } else {
      std::vector<std::thread> senders;
      for (int i = 0; i < 20; ++i) {
        senders.emplace_back([&] {
          // Each sender asks again as soon as its last request is over, which keeps up the
          // pressure for 20 s.
          const auto stop = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < stop) {
            LResult result = 0;
            // The outcome is of no interest here: the client never answers, so the asking window
            // returns -1 at best.
            PosixWindowSystem::Instance().SendMessageTimeout(target, {kWmUser + 6, client, 0, nullptr}, 30s, &result);
          }
        });
      }
      // Printed once all the threads have been started, as the parent begins to measure then.
      print("senders", "20");
      for (auto& sender : senders) sender.join();
    }
    // Comes after the sends are over, so the client window lasts as long as any request names it.
    end.set_value();
    owner.join();
  }
}

}  // namespace
}  // namespace zeltrano
