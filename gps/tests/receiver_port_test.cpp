// Opening the receiver's port and the watchdog's reopening, on in-memory
// COM devices: which port, rate and settings each opening asks for, and
// what a failed opening leaves.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "gps/gps.h"
#include "platform/base/format.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/base/win32_error.h"
#include "platform/comm/testing/recording_comm_ports.h"
#include "platform/files/paths.h"
#include "platform/time/testing/test_clock.h"
#include "platform/windows/testing/counting_beeper.h"
#include "platform/windows/testing/manual_timer.h"
#include "serial/com_obj.h"

namespace zeltrano {
namespace {

using testing::Contains;
using testing::IsEmpty;

constexpr char kOpened[] = "Port erfolgreich ge\xF6" "ffnet.";

std::string FailureText(uint32_t code) {
  std::string text = "Com Port: ";
  AppendSystemErrorText(text, code);
  return text;
}

// The text of a failed opening after which the port is tried again.
std::string FailureText(uint32_t code, int nextInSeconds) {
  return FailureText(code) + "; n\xE4" "chster Versuch in " + std::to_string(nextInSeconds) + " s.";
}

// The five values that an opening stores, as the receiver holds them.
struct Stored {
  int32_t port, baud, timeSync, dataLog, autoReopen;
  friend bool operator==(const Stored&, const Stored&) = default;
};

void PrintTo(const Stored& s, std::ostream* out) {
  *out << "{port " << s.port << ", baud " << s.baud << ", timeSync " << s.timeSync << ", dataLog "
       << s.dataLog << ", autoReopen " << s.autoReopen << "}";
}

// A receiver whose port logs land in a temporary root, whose watchdog
// expires when the test fires it, and whose COM ports exist in memory.
class ReceiverPortTest : public testing::Test {
 protected:
  // The program "lives" in the root, so that the logs land in the root's
  // log folder on every platform.
  ReceiverPortTest() { SetModuleFileNameForTesting(root.path() + "/zeltrano"); }
  ~ReceiverPortTest() override {
    gps.reset();
    SetModuleFileNameForTesting("");
  }

  static std::string StatusLogPath() { return LogFolder() + "zltr_stat.log"; }

  Stored StoredValues() {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    return {gps->comPort, gps->comBaud, gps->timeSyncPending, gps->dataLog, gps->autoReopen};
  }

  std::string StatusText() {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    return gps->statusText;
  }

  std::string StatusLog() {
    std::ifstream in(StatusLogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool WatchdogRunning() { return timers.Running(0); }

  TemporaryRoot root;
  TestClock clock{{2026, 12, 0, 15, 12, 0, 0, 0}};
  ManualTimerFactory timers;
  CountingBeeper beeper;
  RecordingCommPorts ports;
  std::unique_ptr<CGPSGarmin> gps = std::make_unique<CGPSGarmin>(clock, timers, beeper, ports);
};

TEST_F(ReceiverPortTest, OpeningAsksForTheReceiversLineSettingsAndStoresItsArguments) {
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 1, 1, 1), 1);
  EXPECT_EQ(ports.Calls().at(0), "open 5");
  EXPECT_THAT(ports.Calls(), Contains("SetCommState 9600 8 0 0 10"));
  EXPECT_EQ(StoredValues(), (Stored{5, 9600, 1, 1, 1}));
  EXPECT_EQ(StatusText(), kOpened);
  EXPECT_TRUE(WatchdogRunning());
  EXPECT_EQ(StatusLog(), "Zeltrano v.1.3 StatusLog:\r\nCOM Port 5 (9600 Baud) erfolgreich ge\xF6" "ffnet.");
}

// The notes of the settings' reading follow the header of every fresh
// status log, before the outcome of the opening; new notes replace them.
TEST_F(ReceiverPortTest, StatusLogNotesFollowTheHeaderAtEveryOpening) {
  const std::string note = "Einstellung \"COM Port\" ignoriert: Typ REG_DWORD statt REG_SZ.";
  gps->SetStatusLogNotes({note});
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 0, 1, 1), 1);
  const std::string opened = "COM Port 5 (9600 Baud) erfolgreich ge\xF6" "ffnet.";
  EXPECT_EQ(StatusLog(), "Zeltrano v.1.3 StatusLog:\r\n" + note + "\r\n" + opened);
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 0, 1, 1), 1);
  EXPECT_EQ(StatusLog(), "Zeltrano v.1.3 StatusLog:\r\n" + note + "\r\n" + opened);
  gps->SetStatusLogNotes({});
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 0, 1, 1), 1);
  EXPECT_EQ(StatusLog(), "Zeltrano v.1.3 StatusLog:\r\n" + opened);
}

TEST_F(ReceiverPortTest, FailedOpeningKeepsTheFiveStoredValuesAndAPendingWatchdogReopensWithThem) {
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 1, 1, 1), 1);
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->sentenceSeen = 1;
  }
  ports.openError = kErrorFileNotFound;
  timers.ClearCalls();
  EXPECT_EQ(gps->OpenReceiverPort(6, 4800, 0, 0, 0), 0);
  EXPECT_EQ(StoredValues(), (Stored{5, 9600, 1, 1, 1}));
  EXPECT_EQ(StatusText(), FailureText(kErrorFileNotFound));
  EXPECT_EQ(gps->comObj, nullptr);
  EXPECT_TRUE(timers.Calls().empty()) << "a failed opening neither starts nor stops the watchdog";

  ports.openError = kErrorSuccess;
  ports.ClearCalls();
  ASSERT_TRUE(timers.Fire(0));
  EXPECT_EQ(ports.Calls().at(0), "open 5");
  EXPECT_THAT(ports.Calls(), Contains("SetCommState 9600 8 0 0 10"));
  EXPECT_EQ(StoredValues(), (Stored{5, 9600, 1, 1, 1}));
  EXPECT_EQ(beeper.count, 1);
}

struct ReopenCase {
  const char* name;
  int32_t autoReopen;       // argument of the opening before the silence
  int32_t dataLog;          // argument of the opening before the silence
  int32_t sentenceSeen;     // at the expiry
  int32_t timeSyncPending;  // at the expiry
  bool reopeningFails;      // the device cannot be opened any more
  bool reopens;
};

void PrintTo(const ReopenCase& c, std::ostream* out) { *out << c.name; }

class WatchdogExpiryTest : public ReceiverPortTest,
                           public testing::WithParamInterface<ReopenCase> {};

TEST_P(WatchdogExpiryTest, MarksTheReceiverSilentAndReopensOnlyAfterSentences) {
  const ReopenCase& c = GetParam();
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 1, c.dataLog, c.autoReopen), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));  // the reader's calls come before the expiry's
  CComObj* before = gps->comObj.get();
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->linkAlive = gps->altitudeValid = gps->errorValid = 1;
    gps->statusText = "$GPGGA,1*00\r\n";
    gps->sentenceSeen = c.sentenceSeen;
    gps->timeSyncPending = c.timeSyncPending;
  }
  std::filesystem::remove(StatusLogPath());
  if (c.reopeningFails) ports.openError = kErrorFileNotFound;
  ports.ClearCalls();

  ASSERT_TRUE(timers.Fire(0));

  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    EXPECT_EQ(gps->linkAlive, 0);
    EXPECT_EQ(gps->altitudeValid, 0);
    EXPECT_EQ(gps->errorValid, 0);
  }
  // A reopening passes on what is still pending of the clock setting, the
  // data log and the port and rate of the last successful opening.
  EXPECT_EQ(StoredValues(), (Stored{5, 9600, c.timeSyncPending, c.dataLog, c.autoReopen}));
  EXPECT_EQ(beeper.count, c.reopens ? 1 : 0);
  if (!c.reopens) {
    EXPECT_THAT(ports.Calls(), IsEmpty());
    EXPECT_EQ(gps->comObj.get(), before);
    EXPECT_EQ(StatusText(), "");
    EXPECT_FALSE(WatchdogRunning());
    return;
  }
  EXPECT_EQ(ports.Calls().at(0), "SetCommMask 0") << "the old port is closed first";
  EXPECT_THAT(ports.Calls(), Contains("open 5"));
  if (c.reopeningFails) {
    EXPECT_EQ(gps->comObj, nullptr);
    EXPECT_EQ(StatusText(), FailureText(kErrorFileNotFound, 3));
    EXPECT_TRUE(WatchdogRunning()) << "the next attempt comes on the watchdog's timer";
    return;
  }
  EXPECT_THAT(ports.Calls(), Contains("SetCommState 9600 8 0 0 10"));
  EXPECT_NE(gps->comObj, nullptr);
  EXPECT_EQ(StatusText(), kOpened);
  EXPECT_TRUE(WatchdogRunning());
  EXPECT_EQ(gps->comObj->statusLog != nullptr, c.dataLog != 0);
  EXPECT_EQ(std::filesystem::exists(StatusLogPath()), c.dataLog != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, WatchdogExpiryTest,
    testing::Values(
        ReopenCase{"ClockAlreadySetIsNotArmedAgainLogsStayOn", 1, 1, 1, 0, false, true},
        ReopenCase{"ClockStillPendingStaysArmedLogsStayOff", 1, 0, 1, 1, false, true},
        ReopenCase{"NoSentenceSinceTheOpening", 1, 1, 0, 1, false, false},
        ReopenCase{"AutoReopenOff", 0, 1, 1, 1, false, false},
        ReopenCase{"FailedReopeningBeepsAndIsTriedAgain", 1, 1, 1, 1, true, true}),
    [](const testing::TestParamInfo<ReopenCase>& info) { return std::string(info.param.name); });

// A port that cannot be opened again (held by another program for a
// while, an adapter that is being enumerated anew) is tried again: at the
// watchdog's pace for about a minute, then every 30 s, with one beep for
// the first failure only, and the status text saying when the next
// attempt comes. The attempts take what was asked for last.
TEST_F(ReceiverPortTest, AFailedOpeningIsTriedAgainAtASlowerPaceUntilItSucceeds) {
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 1, 0, 1), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->sentenceSeen = 1;
  }
  ports.openError = kErrorAccessDenied;
  timers.ClearCalls();
  ASSERT_TRUE(timers.Fire(0));  // the silence; its reopening fails
  EXPECT_EQ(beeper.count, 1);

  std::vector<int64_t> periods;  // of each next attempt, in ms
  for (int failed = 1;; ++failed) {
    const auto calls = timers.Calls();
    ASSERT_FALSE(calls.empty());
    ASSERT_TRUE(calls.back().start) << "failure " << failed << " leaves no next attempt";
    periods.push_back(calls.back().period.count());
    EXPECT_EQ(StatusText(), FailureText(kErrorAccessDenied, periods.back() == 2600 ? 3 : 30)) << failed;
    EXPECT_EQ(gps->comObj, nullptr);
    LocationRecord record;
    EXPECT_EQ(gps->GetLocation(record), kNoConnection);
    if (failed == 25) break;
    timers.ClearCalls();
    ports.ClearCalls();
    ASSERT_TRUE(timers.Fire(0));
    EXPECT_EQ(ports.Calls().at(0), "open 5") << failed;
  }
  EXPECT_EQ(beeper.count, 1) << "only the first failure beeps";
  EXPECT_EQ(periods, [] {
    std::vector<int64_t> expected(22, 2600);  // 22 waits of 2.6 s: about a minute
    expected.insert(expected.end(), 3, 30000);
    return expected;
  }());

  // Another opening asked for (a continue with a new port) that fails too:
  // the attempts take it, at the quick pace again.
  ports.ClearCalls();
  EXPECT_EQ(gps->OpenReceiverPort(6, 4800, 0, 0, 1), 0);
  EXPECT_EQ(timers.Calls().back().period.count(), 2600);
  ports.ClearCalls();
  ASSERT_TRUE(timers.Fire(0));
  EXPECT_EQ(ports.Calls().at(0), "open 6");

  ports.openError = kErrorSuccess;
  ports.ClearCalls();
  timers.ClearCalls();
  ASSERT_TRUE(timers.Fire(0));
  EXPECT_EQ(ports.Calls().at(0), "open 6");
  EXPECT_NE(gps->comObj, nullptr);
  EXPECT_EQ(StatusText(), kOpened);
  EXPECT_EQ(StoredValues(), (Stored{6, 4800, 0, 0, 1}));
  EXPECT_EQ(timers.Calls().back().period.count(), 2600) << "the watchdog again";
  EXPECT_EQ(beeper.count, 1);
}

// An opening that asks for no automatic reopening is not tried again.
TEST_F(ReceiverPortTest, AFailedOpeningWithoutAutoReopenIsNotTriedAgain) {
  ports.openError = kErrorFileNotFound;
  EXPECT_EQ(gps->OpenReceiverPort(5, 9600, 0, 0, 0), 0);
  EXPECT_EQ(StatusText(), FailureText(kErrorFileNotFound));
  EXPECT_TRUE(timers.Calls().empty());
}

TEST_F(ReceiverPortTest, OtherTimersAreLeftAlone) {
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 0, 0, 1), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->linkAlive = 1;
    gps->sentenceSeen = 1;
  }
  ports.ClearCalls();
  timers.ClearCalls();
  gps->OnTimer(101);
  EXPECT_TRUE(ports.Calls().empty());
  EXPECT_TRUE(timers.Calls().empty());
  EXPECT_EQ(beeper.count, 0);
  std::lock_guard<std::mutex> guard(gps->receiverLock);
  EXPECT_EQ(gps->linkAlive, 1);
}

}  // namespace
}  // namespace zeltrano

namespace zeltrano {
namespace {

// Whoever follows the status text (systemd, where it runs the service)
// hears each change on the thread that made it: an opening, a failed one,
// a decoded sentence, the watchdog's silence.
TEST_F(ReceiverPortTest, TheStatusObserverHearsEachChangeOfTheStatusText) {
  std::mutex lock;
  std::vector<std::string> heard;
  gps->SetStatusObserver([&] {
    std::string text = StatusText();  // takes receiverLock: the observer runs without it
    std::lock_guard<std::mutex> guard(lock);
    heard.push_back(text);
  });
  auto last = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return heard.empty() ? std::string("(nothing)") : heard.back();
  };

  ASSERT_EQ(gps->OpenReceiverPort(5, 4800, 0, 0, 1), 1);
  EXPECT_EQ(last(), kOpened);

  const std::string sentence = "$GPGGA,142216,3348.452,N,11821.143,W,1,05,1.8,38.4,M,-32.4,M,,*4B\r\n";
  ASSERT_TRUE(ports.AwaitWaits(1));
  const int waits = ports.WaitsBegun();
  ports.Receive(sentence, EV_RXCHAR | EV_RXFLAG);
  ASSERT_TRUE(ports.AwaitWaits(waits + 1));
  // Framed on its line feed, possibly a sentence late.
  for (int i = 0; i < 50 && last() != sentence; ++i) {
    ports.Receive("\r\n", EV_RXCHAR | EV_RXFLAG);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(last(), sentence);

  ports.openError = kErrorFileNotFound;
  ASSERT_TRUE(timers.Fire(0));  // silence: cleared, then the reopening fails
  EXPECT_EQ(last(), FailureText(kErrorFileNotFound, 3));
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_THAT(heard, Contains(""));
}

}  // namespace
}  // namespace zeltrano

namespace zeltrano {
namespace {

// What the service's journal hears of the port: each opening, failure
// (the first of a series of attempts), silence and reopening, in order,
// once each.
TEST_F(ReceiverPortTest, TellsTheJournalOfEachOpeningFailureSilenceAndReopening) {
  std::vector<std::pair<CGPSGarmin::PortEvent, std::string>> events;
  gps->SetPortEventObserver([&](CGPSGarmin::PortEvent event, const std::string& text) {
    events.emplace_back(event, text);
  });
  ASSERT_EQ(gps->OpenReceiverPort(5, 9600, 0, 0, 1), 1);
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->sentenceSeen = 1;
  }
  ASSERT_TRUE(timers.Fire(0));  // silent: opened again
  {
    std::lock_guard<std::mutex> guard(gps->receiverLock);
    gps->sentenceSeen = 0;
  }
  ASSERT_TRUE(timers.Fire(0));  // silent again, no sentence since: left as it is
  ports.openError = kErrorFileNotFound;
  EXPECT_EQ(gps->OpenReceiverPort(6, 4800, 0, 0, 1), 0);
  ASSERT_TRUE(timers.Fire(0));  // an automatic attempt fails quietly
  ports.openError = kErrorSuccess;
  ASSERT_TRUE(timers.Fire(0));  // the next one opens the port

  std::string reason;
  AppendSystemErrorText(reason, kErrorFileNotFound);
  TrimTrailingWhiteSpace(reason);
  using Event = CGPSGarmin::PortEvent;
  const std::vector<std::pair<Event, std::string>> expected = {
      {Event::kOpened, "COM Port 5 (9600 Baud) opened"},
      {Event::kSilent, "No sentence from COM Port 5 for the watchdog's period: the receiver is silent; "
                       "opening it again"},
      {Event::kReopened, "COM Port 5 (9600 Baud) opened again after the receiver fell silent"},
      {Event::kSilent, "No sentence from COM Port 5 for the watchdog's period: the receiver is silent"},
      {Event::kFailed, "COM Port 6 (4800 Baud) could not be opened: " + reason + "; trying again"},
      {Event::kReopened, "COM Port 6 (4800 Baud) opened again after failed attempts"},
  };
  ASSERT_EQ(events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].first, expected[i].first) << i;
    EXPECT_EQ(events[i].second, expected[i].second) << i;
  }
}

}  // namespace
}  // namespace zeltrano
