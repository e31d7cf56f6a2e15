// The windows of the Windows build on real Win32 windows: windows owned by
// threads of the test, and a second process (this test program run again
// with one peer test) for what crosses between processes.

#include "platform/windows/win32/win32_window_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/win32_error.h"
#include "platform/windows/testing/window_thread.h"

namespace zeltrano {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::FunctionProcedure;
using testing::Procedure;
using testing::WindowThread;

// Both message numbers lie above WM_USER (0x400): 4858 is 0x12FA. The window system therefore
// hands them to the test's procedure and not to the default window procedure.
constexpr uint32_t kLocationRequest = 4858;
constexpr uint32_t kStopNotice = 0x411;
// Travels as the dwData of a copy-data record and is also the receiver's answer, so a handled
// record can be told from an answer of 0 or -1.
constexpr uint64_t kRecordKind = 45054;
constexpr const char* kPeerWindowVariable = "ZELTRANO_TEST_PEER_WINDOW";

Win32WindowSystem& Windows() { return Win32WindowSystem::Instance(); }

// WindowHandle can hold more bits than a pointer of a 32-bit build, so the number is first brought
// to pointer size and only then turned into an HWND.
HWND Hwnd(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }

// A class name of this process's own, so that parallel runs do not meet.
std::string ClassName(const std::string& what) {
  return "ZeltranoTest." + what + "." + std::to_string(::GetCurrentProcessId());
}

// Polls `condition` until it holds, at most `limit`.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit. It runs on the calling thread and must itself lock what it shares with a window's
  // thread.
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Byte i is (i * 7 + 1) mod 256: 1, 8, 15, and at i = 37 the sum 260 wraps to 4. As 7 is odd, the
// values repeat only after 256 bytes, so a shifted or shortened copy shows up in a comparison.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}


LResult Ignore(WindowHandle, const WindowMessage&) { return 0; }

// What reached a procedure: the messages (without their copy data) and the
// threads they ran on.
class Recorder {
 public:
  // Runs on the window's thread while the test reads from its own, hence the lock. The copy-data
  // pointer is cleared because it is valid only while the message is being handled. Message and
  // thread id are added under one lock, so equal indexes belong together.
  void Add(const WindowMessage& message) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message);
    messages_.back().copyData = nullptr;
    threads_.push_back(std::this_thread::get_id());
  }
  // Returns a copy, so the caller can walk through it while the window's thread goes on adding.
  std::vector<WindowMessage> Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }
  size_t Count(uint32_t message) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t count = 0;
    for (const WindowMessage& seen : messages_) count += seen.message == message ? 1 : 0;
    return count;
  }

 private:
  std::mutex lock_;
  std::vector<WindowMessage> messages_;
  std::vector<std::thread::id> threads_;
};


// This test program run again with only `test` and `window` in
// kPeerWindowVariable; its output is collected.
class PeerProcess {
 public:
  // Starts the child with its output going into a pipe. If the path or the pipe cannot be had, the
  // constructor returns early and started() stays false. The variable is set just before
  // CreateProcess, because the child inherits the environment of that moment, and is removed
  // afterwards.
  PeerProcess(const std::string& test, WindowHandle window) {
    char self[MAX_PATH];
    DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
    // A path that does not fit is cut and its length reported as the buffer size, so that value
    // counts as a failure too.
    if (length == 0 || length >= sizeof self) return;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    // Both ends are created inheritable, but the child needs only the write end; the read end is
    // taken out of inheritance right after.
    if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 1 << 16)) return;
    output_.Reset(readEnd);
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    // The path is quoted because it may contain spaces. The peer test is named DISABLED_ so that
    // an ordinary run skips it, and the extra flag lets the child run it all the same.
    std::string commandLine = "\"" + std::string(self, length) +
                              "\" --gtest_also_run_disabled_tests --gtest_filter=" + test;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    ::SetEnvironmentVariableA(kPeerWindowVariable, std::to_string(window).c_str());
    if (::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &process)) {
      process_.Reset(process.hProcess);
      ::CloseHandle(process.hThread);
      id_ = process.dwProcessId;
    }
    ::SetEnvironmentVariableA(kPeerWindowVariable, nullptr);
    ::CloseHandle(writeEnd);
    // Reads all the time the child runs: a child that fills the 64 KB pipe would otherwise block
    // in its writes and not end. The loop stops when the last write end is closed, which is why
    // this process closes its own copy first.
    reader_ = std::async(std::launch::async, [this] {
      std::string text;
      char buffer[4096];
      DWORD got = 0;
      while (::ReadFile(output_.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
      return text;
    });
  }

  // A child that still runs is ended before the reader is waited for, since the reader finishes
  // only when the child's write end is gone. The wait also keeps output_ open until the reader has
  // stopped using it.
  ~PeerProcess() {
    if (process_.valid() && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) {
      ::TerminateProcess(process_.get(), 1);
      ::WaitForSingleObject(process_.get(), INFINITE);
    }
    if (reader_.valid()) reader_.wait();
  }

  bool started() const { return process_.valid(); }
  DWORD id() const { return id_; }

  // The exit code once the program has ended within `limit`; none if not.
  std::optional<DWORD> Wait(std::chrono::milliseconds limit) {
    // The exit code is asked for only after the process has ended; for a running one Windows would
    // report STILL_ACTIVE (259), which looks like a code.
    if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return {};
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

  // Blocks until the child has closed its output, so it belongs after a Wait that returned a code.
  // The future gives its text once; a second call returns an empty string.
  std::string Output() { return reader_.valid() ? reader_.get() : std::string(); }

 private:
  UniqueHandle process_;
  UniqueHandle output_;
  DWORD id_ = 0;
  std::future<std::string> reader_;
};

TEST(Win32WindowSystem, WindowIsAHiddenTopLevelWindowFoundByItsClassUntilDestroyed) {
  FunctionProcedure procedure(Ignore);
  const std::string status = ClassName("GPS:RaRoridOved?");
  WindowHandle first = Windows().CreateWindow(status, procedure);
  WindowHandle second = Windows().CreateWindow(ClassName("Client"), procedure);
  ASSERT_NE(first, 0u) << GetLastError();
  ASSERT_NE(second, 0u) << GetLastError();
  EXPECT_NE(first, second);

  EXPECT_TRUE(Windows().IsWindow(first));
  EXPECT_EQ(Windows().FindWindow(status), first);
  EXPECT_EQ(Windows().FindWindow(ClassName("Client")), second);
  EXPECT_EQ(Windows().FindWindow(ClassName("Unknown")), 0u);
  // Neither visible nor message-only: a top-level window of the desktop.
  EXPECT_FALSE(::IsWindowVisible(Hwnd(first)));
  // A message-only window would have the hidden message window as its parent, not the desktop, and
  // a plain search for top-level windows would miss it.
  EXPECT_EQ(::GetAncestor(Hwnd(first), GA_PARENT), ::GetDesktopWindow());
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrA(Hwnd(first), GWL_STYLE)) & WS_CHILD, 0u);

  EXPECT_TRUE(Windows().DestroyWindow(first));
  EXPECT_FALSE(Windows().IsWindow(first));
  EXPECT_EQ(Windows().FindWindow(status), 0u);
  EXPECT_FALSE(Windows().DestroyWindow(first));
  EXPECT_EQ(GetLastError(), WindowSystem::kErrorInvalidWindowHandle);

  // The class stays registered for the next window of it.
  WindowHandle again = Windows().CreateWindow(status, procedure);
  ASSERT_NE(again, 0u) << GetLastError();
  EXPECT_EQ(Windows().FindWindow(status), again);
  EXPECT_TRUE(Windows().DestroyWindow(again));
  EXPECT_TRUE(Windows().DestroyWindow(second));
}

TEST(Win32WindowSystem, ClassNamesOutsideTheLimitsMakeNoWindow) {
  FunctionProcedure procedure(Ignore);
  EXPECT_EQ(Windows().CreateWindow("", procedure), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // Win32 itself takes class names of up to 256 characters, so refusing 101 is a rule of the
  // window system and not of Windows.
  EXPECT_EQ(Windows().CreateWindow(std::string(101, 'c'), procedure), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(Windows().FindWindow(""), 0u);
}

TEST(Win32WindowSystem, OnlyTheOwningThreadDestroysAWindow) {
  WindowThread owner(ClassName("Owner"), Ignore);
  ASSERT_NE(owner.handle(), 0u);
  // This call comes from the test's thread while the window belongs to the thread inside
  // WindowThread. The refusal must leave the window alive, which the last check confirms.
  EXPECT_FALSE(Windows().DestroyWindow(owner.handle()));
  EXPECT_EQ(GetLastError(), WindowSystem::kErrorWrongThread);
  EXPECT_TRUE(Windows().IsWindow(owner.handle()));
}

TEST(Win32WindowSystem, NumbersThatAreNoWindow) {
  FunctionProcedure procedure(Ignore);
  WindowHandle live = Windows().CreateWindow(ClassName("Live"), procedure);
  WindowHandle ended = Windows().CreateWindow(ClassName("Ended"), procedure);
  ASSERT_NE(live, 0u);
  ASSERT_NE(ended, 0u);
  ASSERT_TRUE(Windows().DestroyWindow(ended));

  // Each number could do harm if passed on unchecked. 0xFFFF is HWND_BROADCAST and addresses all
  // top-level windows, and in Win32 a post or timer for window 0 goes to the calling thread
  // itself. The last case has the live window's number in its low bits, so cutting it to 32 bits
  // would hit that window.
  const struct {
    const char* what;
    WindowHandle window;
  } cases[] = {
      {"zero", 0},
      {"destroyed", ended},
      {"broadcast", 0xFFFF},
      {"above 32 bits", (WindowHandle{1} << 40) | live},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Windows().IsWindow(c.window)) << c.what;
    // A value that no answer here would give: a failed send must leave the caller's result
    // untouched, so it still has to be 99 afterwards.
    LResult result = 99;
    EXPECT_FALSE(Windows().SendMessageTimeout(c.window, {kWmUser, 1, 2, nullptr}, 1s, &result)) << c.what;
    EXPECT_EQ(GetLastError(), WindowSystem::kErrorInvalidWindowHandle) << c.what;
    EXPECT_EQ(result, 99) << c.what;
    EXPECT_FALSE(Windows().PostMessage(c.window, kWmUser, 1, 2)) << c.what;
    EXPECT_EQ(GetLastError(), WindowSystem::kErrorInvalidWindowHandle) << c.what;
    EXPECT_FALSE(Windows().SetTimer(c.window, 1, 10ms)) << c.what;
    EXPECT_FALSE(Windows().KillTimer(c.window, 1)) << c.what;
  }
  EXPECT_TRUE(Windows().DestroyWindow(live));
}

// Sends and posts reach the procedure on the window's thread, the posted
// ones in the order of posting; messages of the system below WM_USER but
// WM_CLOSE are the default window procedure's.
TEST(Win32WindowSystem, SendsAndPostsReachTheProcedureOnItsThreadInOrder) {
  // Declared before the window thread, whose handler refers to it, so that it is destroyed after
  // that thread has gone.
  Recorder recorder;
  WindowThread owner(ClassName("Owner"), [&](WindowHandle, const WindowMessage& message) -> LResult {
    recorder.Add(message);
    // The answer depends on both parameters, so one checked result proves that both arrived and
    // that the answer came back: 21 * 2 - (-3) = 45.
    return static_cast<LResult>(message.wParam * 2 - static_cast<WParam>(message.lParam));
  });
  ASSERT_NE(owner.handle(), 0u);

  LResult result = 0;
  ASSERT_TRUE(Windows().SendMessageTimeout(owner.handle(), {kLocationRequest, 21, -3, nullptr}, 5s, &result));
  EXPECT_EQ(result, 45);
  // The largest wParam with its top bit clear: doubled and with 1 added, every bit is set, which
  // is -1 as an LResult. A parameter or answer cut short on the way would give itself away here or
  // in the check of seen[1].
  ASSERT_TRUE(Windows().SendMessageTimeout(owner.handle(), {kStopNotice, ~WParam{0} >> 1, -1, nullptr},
                                           WindowSystem::kInfinite, &result));
  EXPECT_EQ(result, static_cast<LResult>((~WParam{0} >> 1) * 2 + 1));
  // The default window procedure keeps the caption.
  EXPECT_TRUE(::SendMessageA(Hwnd(owner.handle()), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("Zeltrano")));
  for (WParam i = 1; i <= 3; ++i) ASSERT_TRUE(Windows().PostMessage(owner.handle(), kWmUser + 1, i, 0));
  // Posted last, so it also marks the end: posts are handled in order, and once the close is
  // recorded the three before it are too.
  ASSERT_TRUE(Windows().PostMessage(owner.handle(), kWmClose, 0, 0));
  ASSERT_TRUE(WaitFor([&] { return recorder.Count(kWmClose) == 1; }));

  const std::vector<WindowMessage> seen = recorder.Messages();
  // Two sends, three posts and the close. The WM_SETTEXT sent in between is missing because the
  // default window procedure handled it.
  ASSERT_EQ(seen.size(), 6u);
  const uint32_t expected[] = {kLocationRequest, kStopNotice, kWmUser + 1, kWmUser + 1, kWmUser + 1, kWmClose};
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, expected[i]) << i;
  EXPECT_EQ(seen[0].lParam, -3);
  EXPECT_EQ(seen[1].wParam, ~WParam{0} >> 1);
  for (WParam i = 1; i <= 3; ++i) EXPECT_EQ(seen[1 + i].wParam, i);
  for (std::thread::id thread : recorder.Threads()) EXPECT_EQ(thread, owner.id());

  // WM_CLOSE is the procedure's alone: the window stays.
  EXPECT_TRUE(Windows().IsWindow(owner.handle()));
  char caption[32] = {};
  ::GetWindowTextA(Hwnd(owner.handle()), caption, sizeof caption);
  EXPECT_STREQ(caption, "Zeltrano");
}

// Kept in a global because a window procedure is a plain function and cannot capture the procedure
// it has to pass messages on to.
WNDPROC subclassedFrom = nullptr;

// Answers kWmUser + 1 itself, as a subclass that draws or handles commands
// answers its own messages, and passes on the rest.
LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kWmUser + 1) return 77;
  return ::CallWindowProcA(subclassedFrom, window, message, wParam, lParam);
}

TEST(Win32WindowSystem, ASubclassedWindowStillReachesTheProcedure) {
  Recorder recorder;
  // The window belongs to the test's own thread. Win32 calls the window procedure directly for a
  // send within one thread, so no message loop has to run here.
  FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    recorder.Add(message);
    return 5;
  });
  WindowHandle window = Windows().CreateWindow(ClassName("Subclassed"), procedure);
  ASSERT_NE(window, 0u);
  subclassedFrom = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(Hwnd(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
  ASSERT_NE(subclassedFrom, nullptr);

  LResult result = 0;
  ASSERT_TRUE(Windows().SendMessageTimeout(window, {kWmUser + 1, 0, 0, nullptr}, 1s, &result));
  EXPECT_EQ(result, 77);
  ASSERT_TRUE(Windows().SendMessageTimeout(window, {kLocationRequest, 0, 0, nullptr}, 1s, &result));
  EXPECT_EQ(result, 5);
  // Only the location request got through: the subclass answered the first message with 77 and did
  // not pass it on.
  ASSERT_EQ(recorder.Messages().size(), 1u);
  EXPECT_EQ(recorder.Messages()[0].message, kLocationRequest);
  EXPECT_TRUE(Windows().DestroyWindow(window));
}

TEST(Win32WindowSystem, CopyDataArrivesWholeFromAnotherThread) {
  std::mutex lock;
  std::vector<uint8_t> received;
  uint64_t kind = 0;
  WindowMessage seen;
  WindowThread owner(ClassName("Owner"), [&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData || message.copyData == nullptr) return -1;
    std::lock_guard<std::mutex> guard(lock);
    // The bytes are copied here because they belong to the sender and may be used only until this
    // handler returns.
    auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
    received.assign(bytes, bytes + message.copyData->cbData);
    kind = message.copyData->dwData;
    seen = message;
    return static_cast<LResult>(kRecordKind);
  });
  ASSERT_NE(owner.handle(), 0u);

  // An empty record, a small one and the largest allowed. The kind grows with the size (45054,
  // then 45142 for 88 bytes), so values left over from the round before cannot pass for new ones.
  for (size_t size : {size_t{0}, size_t{88}, size_t{WindowSystem::kMaxCopyDataBytes}}) {
    std::vector<uint8_t> payload = Pattern(size);
    CopyData data{kRecordKind + size, payload.data(), static_cast<uint32_t>(size)};
    LResult result = 0;
    ASSERT_TRUE(Windows().SendMessageTimeout(owner.handle(), {kWmCopyData, 0x1234, 77, &data}, 5s, &result))
        << size;
    EXPECT_EQ(result, static_cast<LResult>(kRecordKind));
    // Taken only after the send has returned. Held during the send, it would block the handler,
    // which needs the same lock, while this thread waits for the handler's answer.
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, payload) << size;
    EXPECT_EQ(kind, kRecordKind + size);
    EXPECT_EQ(seen.wParam, 0x1234u);
    // The 77 given as lParam does not arrive: in WM_COPYDATA that parameter carries the pointer to
    // the data, so the receiver sees 0 in its place.
    EXPECT_EQ(seen.lParam, 0);
  }

  // One byte over the limit, and below it a record without data, are both refused as invalid
  // parameters.
  std::vector<uint8_t> tooLarge(WindowSystem::kMaxCopyDataBytes + 1);
  CopyData data{1, tooLarge.data(), static_cast<uint32_t>(tooLarge.size())};
  LResult result = 0;
  EXPECT_FALSE(Windows().SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, &data}, 5s, &result));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(Windows().SendMessageTimeout(owner.handle(), {kWmCopyData, 1, 0, nullptr}, 5s, &result));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  // Copy data can only be sent, not posted: a post returns at once, and the sender's memory might
  // be gone before the receiver reads it.
  EXPECT_FALSE(Windows().PostMessage(owner.handle(), kWmCopyData, 0, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// The other process of the test below: it sends its largest record to the
// window in kPeerWindowVariable, then asks for a location as a client does
// (message 4858 with its own window) and takes the reply while it waits.
TEST(Win32WindowPeer, DISABLED_CopyDataPeer) {
  // Without the variable, as when someone runs the disabled tests by hand, the test fails here
  // before it makes a window.
  const char* server = std::getenv(kPeerWindowVariable);
  ASSERT_NE(server, nullptr);
  const WindowHandle serverWindow = std::stoull(server);
  std::vector<uint8_t> reply;
  uint64_t replyKind = 0;
  // Runs on this same thread, inside the wait of the SendMessage below, so reply and replyKind
  // need no lock.
  FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    if (message.message != kWmCopyData || message.copyData == nullptr) return 0;
    auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
    reply.assign(bytes, bytes + message.copyData->cbData);
    replyKind = message.copyData->dwData;
    return static_cast<LResult>(kRecordKind);
  });
  WindowHandle client = Windows().CreateWindow(ClassName("Client"), procedure);
  ASSERT_NE(client, 0u);

  std::vector<uint8_t> payload = Pattern(WindowSystem::kMaxCopyDataBytes);
  CopyData data{kRecordKind, payload.data(), static_cast<uint32_t>(payload.size())};
  LResult result = 0;
  ASSERT_TRUE(Windows().SendMessageTimeout(serverWindow, {kWmCopyData, client, 0, &data}, 10s, &result))
      << GetLastError();
  // The server answers 1 when the record's kind is the expected one, and 0 otherwise.
  EXPECT_EQ(result, 1);

  // While this call waits, the server sends the record back to `client`, and Windows delivers that
  // send to the waiting thread. The server answers 2 only after its own send was answered with
  // kRecordKind, so the reply is already complete when this returns.
  result = Windows().SendMessage(serverWindow, {kLocationRequest, client, 0, nullptr});
  EXPECT_EQ(result, 2);
  EXPECT_EQ(reply, Pattern(88));
  EXPECT_EQ(replyKind, kRecordKind);
  EXPECT_TRUE(Windows().DestroyWindow(client));
}

TEST(Win32WindowSystem, CopyDataAndTheLocationExchangeCrossProcesses) {
  std::mutex lock;
  std::vector<uint8_t> received;
  DWORD senderProcess = 0;
  LResult clientAnswer = 0;
  WindowThread server(ClassName("Server"), [&](WindowHandle self, const WindowMessage& message) -> LResult {
    if (message.message == kWmCopyData && message.copyData != nullptr) {
      std::lock_guard<std::mutex> guard(lock);
      auto bytes = static_cast<const uint8_t*>(message.copyData->lpData);
      received.assign(bytes, bytes + message.copyData->cbData);
      ::GetWindowThreadProcessId(Hwnd(message.wParam), &senderProcess);
      return message.copyData->dwData == kRecordKind ? 1 : 0;
    }
    if (message.message == kLocationRequest) {
      std::vector<uint8_t> record = Pattern(88);
      CopyData data{kRecordKind, record.data(), 88};
      LResult answer = 0;
      // Sent from within the handling of the client's request, and without holding the lock: a
      // thread that waits in a send can be called for further messages, and a handler entered that
      // way would need the same mutex.
      bool sent = Windows().SendMessageTimeout(message.wParam, {kWmCopyData, self, 0, &data}, 10s, &answer);
      std::lock_guard<std::mutex> guard(lock);
      clientAnswer = answer;
      return sent && answer == static_cast<LResult>(kRecordKind) ? 2 : 0;
    }
    return 0;
  });
  ASSERT_NE(server.handle(), 0u);

  // Declared after the server, so it is destroyed first: a child still running is ended before the
  // window it sends to goes away.
  PeerProcess peer("Win32WindowPeer.DISABLED_CopyDataPeer", server.handle());
  ASSERT_TRUE(peer.started());
  // Waits without holding the lock, which the server's handler needs to answer the child. The 60 s
  // leave room for the sends of at most 10 s each that the exchange makes with a limit.
  std::optional<DWORD> exitCode = peer.Wait(60s);
  ASSERT_TRUE(exitCode.has_value());
  EXPECT_EQ(*exitCode, 0u) << peer.Output();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(received, Pattern(WindowSystem::kMaxCopyDataBytes));
  // The sender's process was looked up from the window number in wParam, which shows that the
  // number means the same window in both processes.
  EXPECT_EQ(senderProcess, peer.id());
  EXPECT_EQ(clientAnswer, static_cast<LResult>(kRecordKind));
}

// A window whose thread handles nothing. Released, or once `endOnSend` and
// a message sent to it waits, the thread destroys the window and ends.
class HungWindow {
 public:
  // Returns only once the thread has reported its window, so handle() is known from the start; it
  // is 0 when the window could not be made.
  explicit HungWindow(const std::string& className, bool endOnSend = false) {
    std::promise<WindowHandle> created;
    std::future<WindowHandle> handle = created.get_future();
    thread_ = std::thread([this, className, endOnSend, &created] {
      WindowHandle window = Windows().CreateWindow(className, procedure_);
      created.set_value(window);
      std::future<void> released = release_.get_future();
      // Waiting on a future handles no window messages, which is what makes the window hang: sends
      // to it stay pending and posts stay queued.
      while (released.wait_for(1ms) != std::future_status::ready) {
        // The high word of GetQueueStatus tells what is in the queue now. Asking does not deliver
        // the send, whereas PeekMessage would, and the sender would then get an answer.
        if (endOnSend && (HIWORD(::GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0) break;
      }
      if (window != 0) Windows().DestroyWindow(window);
    });
    handle_ = handle.get();
  }
  // The thread destroys the window itself, as only the owner can. Releasing a thread that has
  // already ended through `endOnSend` changes nothing, and the join returns at once.
  ~HungWindow() {
    release_.set_value();
    thread_.join();
  }
  WindowHandle handle() const { return handle_; }

 private:
  FunctionProcedure procedure_{Ignore};
  std::promise<void> release_;
  std::thread thread_;
  WindowHandle handle_ = 0;
};

TEST(Win32WindowSystem, ASenderWaitingForAWindowThatEndsFails) {
  HungWindow ending(ClassName("Ending"), true);
  ASSERT_NE(ending.handle(), 0u);
  LResult result = 99;
  // With no time limit, the send can come back only because the window ends. That is reported as a
  // broken pipe, distinct from a timeout, and result keeps its 99.
  EXPECT_FALSE(Windows().SendMessageTimeout(ending.handle(), {kLocationRequest, 0, 0, nullptr},
                                            WindowSystem::kInfinite, &result));
  EXPECT_EQ(GetLastError(), kErrorBrokenPipe);
  EXPECT_EQ(result, 99);
}

TEST(Win32WindowSystem, ASendToAWindowThatDoesNotAnswerTimesOut) {
  HungWindow hung(ClassName("Hung"));
  ASSERT_NE(hung.handle(), 0u);
  LResult result = 99;
  const auto start = Clock::now();
  EXPECT_FALSE(Windows().SendMessageTimeout(hung.handle(), {kLocationRequest, 0, 0, nullptr}, 200ms, &result));
  EXPECT_EQ(GetLastError(), kErrorTimeout);
  // The lower bound is 50 ms short of the limit, because waits in Windows are only as fine as the
  // system's clock ticks.
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_EQ(result, 99);
  // A post does not wait for the window.
  EXPECT_TRUE(Windows().PostMessage(hung.handle(), kLocationRequest, 0, 0));
}

// A window thread that records the expiries of its timers; each handling
// of kBusy keeps the thread until `release` is set.
class Win32WindowTimers : public ::testing::Test {
 protected:
  static constexpr uint32_t kBusy = kWmUser + 2;
  static constexpr uint32_t kMarker = kWmUser + 3;

  size_t Expiries(uintptr_t id) {
    size_t count = 0;
    for (const WindowMessage& message : recorder_.Messages()) {
      count += message.message == kWmTimer && message.wParam == id ? 1 : 0;
    }
    return count;
  }

  // Waits until the window's thread has handled all that was posted before.
  void Settle() {
    // The count is taken before the marker is posted, so markers of earlier calls do not end the
    // wait too soon.
    const size_t markers = recorder_.Count(kMarker);
    ASSERT_TRUE(Windows().PostMessage(owner_.handle(), kMarker, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return recorder_.Count(kMarker) > markers; }));
  }

  // The handler of owner_ uses recorder_ and release_, so both stand before it: they exist when
  // the thread starts and outlive it at the end.
  Recorder recorder_;
  std::atomic<bool> release_{true};
  WindowThread owner_{ClassName("Timers"), [this](WindowHandle, const WindowMessage& message) -> LResult {
                        recorder_.Add(message);
                        if (message.message == kBusy) {
                          while (!release_) std::this_thread::sleep_for(1ms);
                        }
                        return 0;
                      }};
};

TEST_F(Win32WindowTimers, TimersSetFromAnotherThreadExpireOnTheWindowsThreadUntilKilled) {
  ASSERT_NE(owner_.handle(), 0u);
  ASSERT_TRUE(Windows().SetTimer(owner_.handle(), 7, 20ms));
  ASSERT_TRUE(WaitFor([&] { return Expiries(7) >= 3; }));
  ASSERT_TRUE(Windows().KillTimer(owner_.handle(), 7));
  // An expiry may be in the middle of its handling when the kill returns. Settling first gets it
  // recorded, so that the count taken next is final.
  Settle();
  const size_t afterKill = Expiries(7);
  std::this_thread::sleep_for(200ms);  // ten periods
  EXPECT_EQ(Expiries(7), afterKill);
  for (std::thread::id thread : recorder_.Threads()) EXPECT_EQ(thread, owner_.id());

  EXPECT_FALSE(Windows().KillTimer(owner_.handle(), 7));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

// The thread is busy while the timer expires and is killed: the expiry
// that waits for it is dropped.
TEST_F(Win32WindowTimers, AKillFromAnotherThreadDropsTheExpiryThatWaits) {
  ASSERT_NE(owner_.handle(), 0u);
  ASSERT_TRUE(Windows().SetTimer(owner_.handle(), 9, 10ms));
  ASSERT_TRUE(WaitFor([&] { return Expiries(9) >= 1; }));
  // Must come before the post, or the handler could find the flag still set and not hold the
  // thread.
  release_ = false;
  ASSERT_TRUE(Windows().PostMessage(owner_.handle(), kBusy, 0, 0));
  // The handler records kBusy before it starts to wait, so a count of 1 means that the thread is
  // held. The 50 ms that follow cover five periods of the timer.
  ASSERT_TRUE(WaitFor([&] { return recorder_.Count(kBusy) == 1; }));
  std::this_thread::sleep_for(50ms);  // the timer expires while the thread is busy
  ASSERT_TRUE(Windows().KillTimer(owner_.handle(), 9));
  // The thread is still held here, so no expiry can be recorded between the kill and this count.
  const size_t atKill = Expiries(9);
  release_ = true;
  Settle();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Expiries(9), atKill);
}

TEST_F(Win32WindowTimers, SettingATimerAgainRestartsItsPeriod) {
  ASSERT_NE(owner_.handle(), 0u);
  // 1200 ms are two full periods, and the timer is set again about every 50 ms. If setting it did
  // not start the period anew, an expiry would come after 600 ms and the count would not be 0.
  const auto until = Clock::now() + 1200ms;
  while (Clock::now() < until) {
    ASSERT_TRUE(Windows().SetTimer(owner_.handle(), 3, 600ms));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(Expiries(3), 0u);
  EXPECT_TRUE(WaitFor([&] { return Expiries(3) >= 1; }));
  EXPECT_TRUE(Windows().KillTimer(owner_.handle(), 3));
}

TEST(Win32WindowSystem, TimersOfTheCallingThreadsOwnWindow) {
  // A plain counter is enough: the procedure runs on this thread, inside PumpMessages.
  size_t expiries = 0;
  FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    expiries += message.message == kWmTimer && message.wParam == 101 ? 1 : 0;
    return 0;
  });
  WindowHandle window = Windows().CreateWindow(ClassName("OwnTimers"), procedure);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(Windows().SetTimer(window, 101, 10ms));
  const auto deadline = Clock::now() + 5s;
  while (expiries < 2 && Clock::now() < deadline) Windows().PumpMessages(100ms);
  EXPECT_GE(expiries, 2u);
  ASSERT_TRUE(Windows().KillTimer(window, 101));
  const size_t atKill = expiries;
  // Goes on pumping for ten periods after the kill, because an expiry still waiting would be
  // handled, and counted, only in a pump.
  const auto quiet = Clock::now() + 100ms;
  while (Clock::now() < quiet) Windows().PumpMessages(20ms);
  EXPECT_EQ(expiries, atKill);
  EXPECT_TRUE(Windows().DestroyWindow(window));
}

TEST(Win32WindowSystem, PumpMessagesWaitsAtMostItsTimeoutAndHandlesWhatComes) {
  Recorder recorder;
  FunctionProcedure procedure([&](WindowHandle, const WindowMessage& message) -> LResult {
    recorder.Add(message);
    return 0;
  });
  WindowHandle window = Windows().CreateWindow(ClassName("Pump"), procedure);
  ASSERT_NE(window, 0u);

  const auto start = Clock::now();
  // Nothing is queued for this thread yet, so the call has to use up its timeout and report that
  // it handled nothing.
  EXPECT_FALSE(Windows().PumpMessages(100ms));
  EXPECT_GE(Clock::now() - start, 90ms);

  // A message sent from another thread while the thread waits.
  auto sender = std::async(std::launch::async, [&] {
    LResult result = 0;
    return Windows().SendMessageTimeout(window, {kLocationRequest, 0, 0, nullptr}, 5s, &result);
  });
  EXPECT_TRUE(Windows().PumpMessages(5s));
  EXPECT_TRUE(sender.get());

  // A posted message, and the WM_QUIT behind it, which stays for the
  // thread's own loop.
  ASSERT_TRUE(Windows().PostMessage(window, kWmUser + 5, 0, 0));
  ::PostQuitMessage(3);
  // Has to return after the posted message despite the endless timeout. The WM_QUIT must still be
  // there for PeekMessage, with the exit code 3 in its wParam.
  EXPECT_TRUE(Windows().PumpMessages(WindowSystem::kInfinite));
  MSG quit{};
  EXPECT_TRUE(::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 3u);

  const std::vector<WindowMessage> seen = recorder.Messages();
  // WM_QUIT belongs to the thread and not to a window, so the procedure sees just the send and the
  // post.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message, kLocationRequest);
  EXPECT_EQ(seen[1].message, kWmUser + 5);
  EXPECT_TRUE(Windows().DestroyWindow(window));
}

}  // namespace
}  // namespace zeltrano
