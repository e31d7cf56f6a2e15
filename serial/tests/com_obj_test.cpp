// The serial port object on in-memory devices: its configuration, the
// order of the device operations at open and close, reads, and the status
// log that its reports make.

#include "serial/com_obj.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>

#include "serial/tests/port_fixture.h"

namespace zeltrano {
namespace {

using testing::ElementsAre;
using testing::IsSupersetOf;

// The calls up to the reader's first wait.
std::vector<std::string> Before(std::vector<std::string> calls, const std::string& stop) {
  // find() gives end() when `stop` is not among the calls, and the whole list is then kept. The
  // cut is needed because the reader thread records its calls in the same list as the opening.
  calls.erase(std::find(calls.begin(), calls.end(), stop), calls.end());
  return calls;
}

// Ports made here run on the fixture's in-memory `ports`, which records the device calls and can
// be told to fail. NewPort gives a closed port; OpenPort gives one whose reader thread has already
// begun its first wait. Tests that clear the call list after OpenPort rely on that wait: a reader
// that was still starting could add its own call to the cleared list.
class ComObjTest : public PortTest {
 protected:
  std::unique_ptr<CComObj> NewPort(bool logs = true) {
    auto port = std::make_unique<CComObj>(nullptr, nullptr, ports);
    port->EnablePortLogs(logs ? 1 : 0);
    return port;
  }

  std::unique_ptr<CComObj> OpenPort(int32_t number = 3) {
    auto port = NewPort();
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns a pointer. A failed opening is noted and the port is
    // handed back all the same.
    EXPECT_EQ(port->OpenComPort(number, 4800, 8, 0, 0, 10), 1);
    EXPECT_TRUE(ports.AwaitWaits(1));
    return port;
  }
};

TEST_F(ComObjTest, ConstructionLeavesItClosedWithDefaults) {
  auto port = NewPort();
  EXPECT_EQ(port->connected, 0);
  EXPECT_EQ(port->portHandle, nullptr);
  EXPECT_EQ(port->portNumber, 0);
  EXPECT_EQ(port->eventMask, EV_RXCHAR);
  EXPECT_EQ(port->lastError, 13u);
  Dcb expected;
  expected.DCBlength = 28;
  expected.BaudRate = 4800;
  expected.ByteSize = 8;
  expected.flags = 0x4003;
  EXPECT_EQ(port->dcb, expected);
  // readerIdle may be set only after the constructor has returned, so it is waited for and not
  // just read once. wait_for gives portLock up while it sleeps, so that another thread can take
  // the lock and change the state; after five seconds without the flag the check fails.
  std::unique_lock<std::mutex> guard(port->portLock);
  EXPECT_EQ(port->readerState, ReaderIdle);
  EXPECT_TRUE(port->readerStateChanged.wait_for(guard, std::chrono::seconds(5),
                                                [&] { return port->readerIdle == 1; }));
}

// One call of ConfigurePort and the state expected after it. `action` picks the setting: 1 baud
// rate, 2 byte size, 3 parity, 4 stop bits, 5 event character. The settings after `result` are
// compared in every row, so a refused value must leave them all as they were: 4801 baud returns 0
// and BaudRate stays 4800.
struct ConfigureCase {
  const char* name;
  uint32_t action;
  uint32_t value;
  uint8_t byteSizeBefore;
  int32_t result;
  uint32_t baud;
  uint8_t byteSize, parity, stopBits;
  char eventChar;
  uint32_t eventMask;
  const char* report;  // empty: none
};

// PortTest already brings in testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class ConfigurePortTest : public ComObjTest, public testing::WithParamInterface<ConfigureCase> {};

TEST_P(ConfigurePortTest, AcceptsOrRefuses) {
  const ConfigureCase& c = GetParam();
  auto port = NewPort();
  // Set directly and not through ConfigurePort, which refuses a byte size of 4, so that the stop
  // bit rows can start from that size too.
  port->dcb.ByteSize = c.byteSizeBefore;
  EXPECT_EQ(port->ConfigurePort(c.action, c.value), c.result);
  EXPECT_EQ(port->dcb.BaudRate, c.baud);
  EXPECT_EQ(port->dcb.ByteSize, c.byteSize);
  EXPECT_EQ(port->dcb.Parity, c.parity);
  EXPECT_EQ(port->dcb.StopBits, c.stopBits);
  EXPECT_EQ(port->dcb.EvtChar, c.eventChar);
  EXPECT_EQ(port->eventMask, c.eventMask);
  std::vector<std::string> reports;
  if (*c.report != '\0') reports.push_back(c.report);
  EXPECT_EQ(StatusLog(), StatusLogOf(reports));
  EXPECT_TRUE(ports.Calls().empty()) << "the device is not touched";
}

constexpr char kNone[] = "";
constexpr char kBadBaud[] = "ComError ConfigurePort(): Invalid BaudRate.\n";
constexpr char kBadSize[] = "ComError ConfigurePort(): Invalid ByteSize.\n";
constexpr char kBadParity[] = "ComError ConfigurePort(): Invalid Parity.\n";
constexpr char kBadStop[] = "ComError ConfigurePort(): Invalid StopBits.\n";
constexpr char kBadChar[] = "ComError ConfigurePort(): Invalid Event Char.\n";
constexpr char kBadAction[] = "ComError ConfigurePort(): Invalid Configuration Action.\n";

// Stop bits are judged by the byte size stored at that moment. Value 1 is stored as 1 with 5 data
// bits but as 2 with 8; value 2 is stored as 2 with 6 and refused with 5. Value 0 is taken even
// with size 4, where 1 is refused. An accepted event character raises the mask from 1 to 3. Zero
// does so as well, so the mask, not the character, tells whether one is set.
INSTANTIATE_TEST_SUITE_P(
    ComObj, ConfigurePortTest,
    testing::Values(
        ConfigureCase{"Baud110", 1, 110, 8, 1, 110, 8, 0, 0, 0, 1, kNone},
        ConfigureCase{"Baud256000", 1, 256000, 8, 1, 256000, 8, 0, 0, 0, 1, kNone},
        ConfigureCase{"BaudOutsideTheTable", 1, 4801, 8, 0, 4800, 8, 0, 0, 0, 1, kBadBaud},
        ConfigureCase{"NegativeBaud", 1, 0xFFFFFFFF, 8, 0, 4800, 8, 0, 0, 0, 1, kBadBaud},
        ConfigureCase{"ByteSize5", 2, 5, 8, 1, 4800, 5, 0, 0, 0, 1, kNone},
        ConfigureCase{"ByteSize4", 2, 4, 8, 0, 4800, 8, 0, 0, 0, 1, kBadSize},
        ConfigureCase{"ByteSize9", 2, 9, 8, 0, 4800, 8, 0, 0, 0, 1, kBadSize},
        ConfigureCase{"MarkParity", 3, 3, 8, 1, 4800, 8, 3, 0, 0, 1, kNone},
        ConfigureCase{"SpaceParity", 3, 4, 8, 0, 4800, 8, 0, 0, 0, 1, kBadParity},
        ConfigureCase{"StopBits0With5", 4, 0, 5, 1, 4800, 5, 0, 0, 0, 1, kNone},
        ConfigureCase{"StopBits1With5", 4, 1, 5, 1, 4800, 5, 0, 1, 0, 1, kNone},
        ConfigureCase{"StopBits2With5", 4, 2, 5, 0, 4800, 5, 0, 0, 0, 1, kBadStop},
        ConfigureCase{"StopBits1With8", 4, 1, 8, 1, 4800, 8, 0, 2, 0, 1, kNone},
        ConfigureCase{"StopBits2With6", 4, 2, 6, 1, 4800, 6, 0, 2, 0, 1, kNone},
        ConfigureCase{"StopBits3With8", 4, 3, 8, 0, 4800, 8, 0, 0, 0, 1, kBadStop},
        ConfigureCase{"StopBits0WithSize4", 4, 0, 4, 1, 4800, 4, 0, 0, 0, 1, kNone},
        ConfigureCase{"StopBits1WithSize4", 4, 1, 4, 0, 4800, 4, 0, 0, 0, 1, kBadStop},
        ConfigureCase{"EventCharLineFeed", 5, 10, 8, 1, 4800, 8, 0, 0, 10, 3, kNone},
        ConfigureCase{"EventCharZero", 5, 0, 8, 1, 4800, 8, 0, 0, 0, 3, kNone},
        ConfigureCase{"EventChar256", 5, 256, 8, 0, 4800, 8, 0, 0, 0, 1, kBadChar},
        ConfigureCase{"ActionZero", 0, 1, 8, 0, 4800, 8, 0, 0, 0, 1, kBadAction},
        ConfigureCase{"ActionSix", 6, 1, 8, 0, 4800, 8, 0, 0, 0, 1, kBadAction}),
    [](const testing::TestParamInfo<ConfigureCase>& info) { return std::string(info.param.name); });

// The numbers after SetCommState are baud rate, byte size, parity, stop bits and event character.
// The mask is 3 and not 1 because an event character, 10, was given. Queue sizes and the purge
// come before the mask and the line settings, and the timeouts are in place before the reader
// first waits.
TEST_F(ComObjTest, OpenRunsTheDeviceOperationsInOrder) {
  auto port = OpenPort(3);
  EXPECT_THAT(Before(ports.Calls(), "WaitCommEvent"),
              ElementsAre("open 3", "SetupComm 4096 4096", "purge 15", "SetCommMask 3",
                          "SetCommState 4800 8 0 0 10", "EscapeCommFunction 5",
                          "SetCommTimeouts 4294967295 0 1000 0 1000"));
  EXPECT_EQ(port->connected, 1);
  EXPECT_EQ(port->portNumber, 3);
  EXPECT_EQ(StatusLog(), StatusLogOf({}));
}

// An event character of -1 means none: the mask stays at 1, which is EV_RXCHAR alone, and the last
// number of the line state is 0. IsSupersetOf accepts the two calls in any order and with others
// around them.
TEST_F(ComObjTest, OpenWithoutEventCharacterWaitsForCharactersOnly) {
  auto port = NewPort();
  ASSERT_EQ(port->OpenComPort(7, 9600, 8, 0, 0, -1), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  EXPECT_THAT(ports.Calls(), IsSupersetOf({"SetCommMask 1", "SetCommState 9600 8 0 0 0"}));
}

// Each setting is judged by itself. 4801 baud and parity 4 are refused, so 4800 and 0 stay in
// force, while the stop bits value 2 is valid with 8 data bits and reaches the device. The reports
// show the order in which the settings are tried, baud rate before parity.
TEST_F(ComObjTest, RefusedLineSettingsStillOpenWithTheDefaults) {
  auto port = NewPort();
  EXPECT_EQ(port->OpenComPort(3, 4801, 8, 4, 2, 10), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  EXPECT_THAT(ports.Calls(), IsSupersetOf({"SetCommState 4800 8 0 2 10"}));
  EXPECT_EQ(StatusLog(), StatusLogOf({kBadBaud, kBadParity}));
}

// Says which of the two device calls is made to fail; the table below runs all four combinations.
struct UpdateCase {
  bool maskFails;
  bool stateFails;
};

class UpdateConfigurationTest : public ComObjTest, public testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateConfigurationTest, AppliesMaskThenStateAlwaysAndTheOpenGoesOn) {
  ports.setCommMaskFails = GetParam().maskFails;
  ports.setCommStateFails = GetParam().stateFails;
  auto port = NewPort();
  EXPECT_EQ(port->OpenComPort(3, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(ports.AwaitWaits(1));
  std::vector<std::string> calls = ports.Calls();
  // Calls 0 to 2 are the open, SetupComm and the purge, so 3 and 4 are the mask and the line
  // state. Both are expected in every case: a mask that fails does not keep the line settings from
  // being sent.
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 3, calls.begin() + 5),
              ElementsAre("SetCommMask 3", "SetCommState 4800 8 0 0 10"));
  bool failed = GetParam().maskFails || GetParam().stateFails;
  // Called once more on the open port, this shows the result that the opening passed over: 0 when
  // either step failed. It adds no report of its own, so the single line expected below is the one
  // from OpenComPort.
  EXPECT_EQ(port->UpdatePortConfiguration(), failed ? 0 : 1);
  EXPECT_EQ(StatusLog(),
            StatusLogOf(failed ? std::vector<std::string>{"ComError OpenComPort(): "
                                                          "UpdatePortConfiguration Failed.\n"}
                               : std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(ComObj, UpdateConfigurationTest,
                         testing::Values(UpdateCase{false, false}, UpdateCase{true, false},
                                         UpdateCase{false, true}, UpdateCase{true, true}));

// A missing device is reported by UpdatePortConfiguration itself, whereas a step that fails on an
// open device is reported by OpenComPort, its caller.
TEST_F(ComObjTest, UpdateWithoutDeviceIsRefused) {
  auto port = NewPort();
  EXPECT_EQ(port->UpdatePortConfiguration(), 0);
  EXPECT_EQ(StatusLog(),
            StatusLogOf({"ComError UpdatePortConfiguration(): Invalid COM Device.\n"}));
}

// Port numbers against the machine's own devices: COM0 exists nowhere and
// neither does COM100 (/dev/ttyS99) under a fresh machine root.
struct PortNumberCase {
  const char* name;
  int32_t port;
  const char* report;
  uint32_t lastError;
};

class PortNumberTest : public PortTest, public testing::WithParamInterface<PortNumberCase> {};

TEST_P(PortNumberTest, FailsAtTheRangeOrAtTheDevice) {
  const PortNumberCase& c = GetParam();
  {
    CComObj port(nullptr, nullptr);
    port.EnablePortLogs(1);
    EXPECT_EQ(port.OpenComPort(c.port, 4800, 8, 0, 0, 10), 0);
    EXPECT_EQ(port.lastError, c.lastError);
    EXPECT_EQ(port.portHandle, nullptr);
    EXPECT_EQ(port.connected, 0);
  }
  EXPECT_EQ(StatusLog(), StatusLogOf({c.report}));
}

constexpr char kCreateFileFailed[] = "ComError OpenComPort(): CreateFile Failed.\n";

// lastError tells the two kinds of failure apart: 2 comes from the attempt to open the device,
// while 13 is still the value that construction left, since the range check refuses first. 100 is
// the last number in range. 0 passes the range check as well and fails only at the device; -1 gets
// the same report as a number that is too large.
INSTANTIATE_TEST_SUITE_P(
    ComObj, PortNumberTest,
    testing::Values(
        PortNumberCase{"Port100TriesTheDevice", 100, kCreateFileFailed, 2},
        PortNumberCase{"Port0FailsAtTheDevice", 0, kCreateFileFailed, 2},
        PortNumberCase{"Port101IsOverTheMaximum", 101,
                       "ComError OpenComPort(): Requested Port(101) > MaxPort(100).\n", 13},
        PortNumberCase{"NegativePortIsOverTheMaximum", -1,
                       "ComError OpenComPort(): Requested Port(-1) > MaxPort(100).\n", 13}),
    [](const testing::TestParamInfo<PortNumberCase>& info) { return std::string(info.param.name); });

// The reader is already waiting when the calls are cleared, so an empty list afterwards shows that
// the refused opening sent nothing to the device. The port keeps number 3 and stays connected.
TEST_F(ComObjTest, SecondOpenLeavesTheOpenPortAlone) {
  auto port = OpenPort(3);
  ports.ClearCalls();
  EXPECT_EQ(port->OpenComPort(4, 9600, 8, 0, 0, 10), 0);
  EXPECT_EQ(port->portNumber, 3);
  EXPECT_EQ(port->connected, 1);
  EXPECT_TRUE(ports.Calls().empty());
  EXPECT_EQ(StatusLog(),
            StatusLogOf({"ComError OpenComPort(): Requested Port(4) already connected.\n"}));
}

// Both overlapped events are made before the device is opened. A failure there therefore leaves no
// device call behind, and lastError keeps the 13 of construction.
TEST_F(ComObjTest, MissingOverlappedEventRefusesTheOpen) {
  ports.eventsToCreate = 1;  // the read event is made first, the write event fails
  auto port = NewPort();
  EXPECT_EQ(port->OpenComPort(3, 4800, 8, 0, 0, 10), 0);
  EXPECT_EQ(port->lastError, 13u);
  EXPECT_TRUE(ports.Calls().empty());
  EXPECT_EQ(StatusLog(), StatusLogOf({"ComError OpenComPort(): Invalid Overlapped WriteEvent.\n"}));
}

// The order matters. Setting a new mask makes a pending WaitCommEvent return, so the reader can
// leave its wait before the device goes away. DTR is dropped and the queues are purged while the
// handle is still valid, and the close comes last.
TEST_F(ComObjTest, CloseStopsTheReaderDropsDtrAndClosesTheDevice) {
  auto port = OpenPort(3);
  ports.ClearCalls();
  port->CloseComPort();
  EXPECT_THAT(ports.Calls(), ElementsAre("SetCommMask 0", "EscapeCommFunction 6", "purge 15", "close"));
  EXPECT_EQ(port->connected, 0);
  EXPECT_EQ(port->portNumber, 0);
  EXPECT_EQ(port->portHandle, nullptr);
  EXPECT_EQ(port->readerIdle, 1);
}

TEST_F(ComObjTest, CloseWithoutOpenPortIsReported) {
  auto port = NewPort();
  port->CloseComPort();
  EXPECT_EQ(StatusLog(), StatusLogOf({"ComError CloseComPort(): No Port connected.\n"}));
}

// The second port empties the status log when it opens it, so the last check speaks only of the
// port that was never opened. Its destructor must not leave the "No Port connected" line that a
// direct CloseComPort would write.
TEST_F(ComObjTest, DestructionClosesAnOpenPortAndSaysNothingOfAClosedOne) {
  OpenPort(3).reset();
  EXPECT_FALSE(ports.IsOpen());
  NewPort().reset();
  EXPECT_EQ(StatusLog(), StatusLogOf({}));
}

// One ReadComBytes call and the script it runs against. `queued` waits in the device, `reads`
// holds outcomes of ReadFile, and `overlapped` and `lineErrors` are used up one entry for each
// GetOverlappedResult and ClearCommError call. So {0, CE_FRAME} means that the query before the
// read finds no error and the one after the failure finds a framing error.
struct ReadCase {
  const char* name;
  std::string queued;
  uint32_t bufferSize;
  std::vector<RecordingCommPorts::ReadOutcome> reads;
  std::vector<RecordingCommPorts::OverlappedOutcome> overlapped;
  std::vector<uint32_t> lineErrors;
  uint32_t result;
  std::vector<std::string> calls;
  std::vector<std::string> reports;
};

class ReadComBytesTest : public ComObjTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadComBytesTest, ReadsWhatWaits) {
  const ReadCase& c = GetParam();
  auto port = OpenPort();
  // Bytes without events: the reader stays in its wait.
  ports.Receive(c.queued, 0);
  // The scripts are set only now that the reader is in its wait, and the queued bytes carry no
  // event to wake it. The entries are thus used up by the call below and not by the reader thread.
  ports.ScriptReads(c.reads);
  ports.ScriptOverlappedResults(c.overlapped);
  ports.ScriptLineErrors(c.lineErrors);
  ports.ClearCalls();
  std::vector<uint8_t> buffer(c.bufferSize);
  EXPECT_EQ(port->ReadComBytes(buffer.data(), c.bufferSize), c.result);
  EXPECT_EQ(ports.Calls(), c.calls);
  EXPECT_EQ(StatusLog(), StatusLogOf(c.reports));
}

using Read = RecordingCommPorts::ReadOutcome;
using Result = RecordingCommPorts::OverlappedOutcome;

// A read asks for the smaller of the queued count and the buffer: 6 bytes and room for 4 give
// "ReadFile 4", and an empty queue gives no read. In the pending row two incomplete results are
// waited out and the third brings 7, which is returned although 8 were asked for. A failed read
// still returns its count; its report joins the error code and the line errors, CE_RXPARITY |
// CE_OVERRUN being 4 | 2 = 6. A count of 50 is cut to 8, the size of the buffer.
INSTANTIATE_TEST_SUITE_P(
    ComObj, ReadComBytesTest,
    testing::Values(
        ReadCase{"EmptyQueueDoesNotRead", "", 4096, {}, {}, {}, 0, {"ClearCommError"}, {}},
        ReadCase{"TakesAllThatWaits", "abcdef", 4096, {}, {}, {}, 6,
                 {"ClearCommError", "ReadFile 6"}, {}},
        ReadCase{"TakesNoMoreThanTheBuffer", "abcdef", 4, {}, {}, {}, 4,
                 {"ClearCommError", "ReadFile 4"}, {}},
        ReadCase{"PendingReadIsAwaitedWhileIncomplete", "abcdefgh", 64,
                 {{false, 0, kErrorIoPending}},
                 {{kErrorIoIncomplete, 0}, {kErrorIoIncomplete, 0}, {kErrorSuccess, 7}}, {}, 7,
                 {"ClearCommError", "ReadFile 8", "GetOverlappedResult wait",
                  "GetOverlappedResult wait", "GetOverlappedResult wait"},
                 {}},
        ReadCase{"PendingReadThatFailsKeepsItsCountAndClearsTheError", "abcdefgh", 64,
                 {{false, 0, kErrorIoPending}}, {{kErrorGenFailure, 3}}, {0, CE_FRAME}, 3,
                 {"ClearCommError", "ReadFile 8", "GetOverlappedResult wait", "ClearCommError"},
                 {"ComError ReadComBytes(): Error <31>;<CE_8>.\n"}},
        ReadCase{"FailedReadKeepsItsCount", "abcdefgh", 64, {{false, 2, kErrorAccessDenied}}, {},
                 {0, CE_RXPARITY | CE_OVERRUN}, 2,
                 {"ClearCommError", "ReadFile 8", "ClearCommError"},
                 {"ComError ReadComBytes(): Error <5>;<CE_6>.\n"}},
        ReadCase{"CountOverTheBufferIsCut", "abcdefgh", 8, {{false, 0, kErrorIoPending}},
                 {{kErrorSuccess, 50}}, {}, 8,
                 {"ClearCommError", "ReadFile 8", "GetOverlappedResult wait"},
                 {"ComError ReadComBytes(): More Bytes Read (50) than Buffer (8) can hold.\n"}}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(ComObjTest, ReadWithoutDeviceIsRefused) {
  auto port = NewPort();
  uint8_t buffer[16];
  EXPECT_EQ(port->ReadComBytes(buffer, sizeof buffer), 0u);
  EXPECT_EQ(StatusLog(), StatusLogOf({"ComError ReadComBytes(): Invalid COM Device.\n"}));
}

// ---- the port logs ----

// The program's folder is not the service's to write: wherever the
// program lives, the logs are in the log folder.
class LogFolderTest : public PortTest, public testing::WithParamInterface<const char*> {};

TEST_P(LogFolderTest, LogsLieInTheLogFolderWhereverTheProgramIs) {
  std::filesystem::create_directories(root + "/bin");
  // With the log folder gone, the checks below pass only if opening the logs makes it again.
  // remove() deletes a folder only when it is empty.
  std::filesystem::remove(logs);
  // A path below the root, or a bare name without a folder.
  std::string program = GetParam();
  SetModuleFileNameForTesting(program[0] == '/' ? root + program : program);
  {
    CComObj port(nullptr, nullptr, ports);
    port.EnablePortLogs(1);
    port.WriteStatusLog("x\n");
  }
  EXPECT_EQ(StatusLog(), StatusLogOf({"x\n"}));
  EXPECT_TRUE(std::filesystem::exists(logs + "zltr_in.log"));
  EXPECT_FALSE(std::filesystem::exists(root + "/bin/zltr_in.log"));
}

INSTANTIATE_TEST_SUITE_P(ComObj, LogFolderTest,
                         testing::Values("/bin/zeltrano", "zeltrano"));

TEST_F(ComObjTest, LogsAreCreatedAfreshWithMode0644) {
  std::ofstream(logs + "zltr_in.log") << "old input";
  // With a umask of 077 the status log, which is new here, would come out of open() as 0600; the
  // fchmod() in LogFile::Create brings it to 0644. The umask holds for the whole process, so it is
  // put back as soon as the logs are open.
  mode_t old = umask(077);
  auto port = NewPort();
  umask(old);
  EXPECT_EQ(ReadLog("zltr_in.log"), "");
  for (const char* name : {"zltr_in.log", "zltr_stat.log"}) {
    struct stat info {};
    ASSERT_EQ(stat((logs + name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
  }
}

struct PlantedCase {
  const char* name;
  const char* log;
  bool symbolic;
};

class PlantedLogTest : public ComObjTest, public testing::WithParamInterface<PlantedCase> {};

// The logs may be written as root: a link planted at a log's path must not
// make the program empty or write another file.
TEST_P(PlantedLogTest, LinkAtTheLogPathIsNotFollowed) {
  const PlantedCase& c = GetParam();
  std::string target = root + "/precious";
  std::ofstream(target) << "keep";
  std::string path = logs + c.log;
  // The two kinds are stopped at different points. O_NOFOLLOW makes open() itself fail on a
  // symbolic link. A hard link opens as a plain file and is refused for its link count of 2, which
  // is checked before the truncation.
  if (c.symbolic) {
    std::filesystem::create_symlink(target, path);
  } else {
    std::filesystem::create_hard_link(target, path);
  }
  auto port = NewPort();
  port->WriteStatusLog("ComError x.\n");
  // The port is destroyed before the target is read, so that a write made as late as its closing
  // would show up too.
  port.reset();
  EXPECT_EQ(ReadFile("precious"), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    ComObj, PlantedLogTest,
    testing::Values(PlantedCase{"SymbolicInput", "zltr_in.log", true},
                    PlantedCase{"SymbolicStatus", "zltr_stat.log", true},
                    PlantedCase{"HardStatus", "zltr_stat.log", false}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// A FIFO at a log's path without a reader: the logs' opening returns at
// once, the FIFO's log stays closed and the port object works on.
class FifoLogTest : public ComObjTest, public testing::WithParamInterface<const char*> {};

TEST_P(FifoLogTest, FifoAtALogPathIsRefusedWithoutWaiting) {
  const std::string fifo = logs + GetParam();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  // The port is made on a second thread so that the time it takes can be bounded. A blocking open
  // of a FIFO for writing returns only when a reader appears, so the wait after a timeout needs
  // the read end opened first.
  std::future<std::unique_ptr<CComObj>> making = std::async(std::launch::async, [this] { return NewPort(); });
  if (making.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the opening of the port logs waits on the FIFO";
    int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // lets the opening go
    making.wait();
    if (release >= 0) close(release);
  }
  std::unique_ptr<CComObj> port = making.get();
  port->WriteStatusLog("ComError x.\n");
  EXPECT_EQ(port->OpenComPort(3, 4800, 8, 0, 0, 10), 1);
  port.reset();
  struct stat info {};
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  // The status log opens after the input log, and only when that opened.
  EXPECT_FALSE(std::filesystem::is_regular_file(logs + "zltr_stat.log"));
}

INSTANTIATE_TEST_SUITE_P(ComObj, FifoLogTest, testing::Values("zltr_in.log", "zltr_stat.log"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the part from the dot on is cut: "zltr_in.log" becomes "zltr_in".
                           return std::string(info.param).substr(0, std::string(info.param).find('.'));
                         });

// An flock() lock belongs to the open file and not to the process, so two ports in one program
// exclude each other as two programs would. "after close" is dropped because the first port has no
// log by then. The second port has to enable its logs again, as the refused opening is not retried
// by itself, and this time it empties the file, which removes "first".
TEST_F(ComObjTest, SecondWriterOfTheLogsIsRefusedWhileTheFirstHoldsThem) {
  auto first = NewPort();
  first->WriteStatusLog("first\n");
  auto second = NewPort();
  second->WriteStatusLog("second\n");
  EXPECT_EQ(StatusLog(), StatusLogOf({"first\n"}));
  first->EnablePortLogs(0);
  first->WriteStatusLog("after close\n");
  second->EnablePortLogs(1);
  second->WriteStatusLog("second\n");
  EXPECT_EQ(StatusLog(), StatusLogOf({"second\n"}));
}

TEST_F(ComObjTest, StatusLogOfAFailedDeviceOpenIsExact) {
  ports.openError = kErrorFileNotFound;
  {
    auto port = NewPort();
    EXPECT_EQ(port->OpenComPort(3, 4800, 8, 0, 0, 10), 0);
    EXPECT_EQ(port->lastError, 2u);
  }
  // Spelled out in full and not built with StatusLogOf, so the heading is checked too: it ends in
  // CR LF, the report in LF alone.
  EXPECT_EQ(StatusLog(), "Zeltrano v.1.3 StatusLog:\r\nComError OpenComPort(): CreateFile Failed.\n");
  EXPECT_EQ(ReadLog("zltr_in.log"), "");
}

}  // namespace
}  // namespace zeltrano
