// The COM device layer on real ttys (pseudo-terminals standing in for
// receivers), and the port object reading through it.

#include <gmock/gmock.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/base/format.h"
#include "platform/base/win32_error.h"
#include "platform/comm/comm_device.h"
#include "platform/comm/posix/dcb_termios.h"
#include "platform/comm/posix/tty_comm_ports.h"
#include "serial/com_obj.h"
#include "serial/tests/port_fixture.h"
#include "serial/tests/pseudo_terminal.h"

namespace zeltrano {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// ---- DCB to line settings (plain) ----

struct TermiosCase {
  const char* name;
  uint32_t baud;
  uint8_t byteSize, parity, stopBits;
  // When false, the translation must refuse the Dcb, and the two expected values below are not
  // looked at.
  bool ok;
  tcflag_t lineFlags;  // CSIZE, PARENB, PARODD, CMSPAR, CSTOPB
  tcflag_t rateCode;
};

class DcbTermiosTest : public testing::TestWithParam<TermiosCase> {};

// Starts from a terminal in cooked mode whose line settings differ from most of the cases, so that
// a bit the translation forgets to clear is seen in the result and not only a bit it forgets to
// set.
TEST_P(DcbTermiosTest, TranslatesTheLineSettings) {
  const TermiosCase& c = GetParam();
  Dcb dcb;
  dcb.BaudRate = c.baud;
  dcb.ByteSize = c.byteSize;
  dcb.Parity = c.parity;
  dcb.StopBits = c.stopBits;
  dcb.flags = 0x4003;
  termios2 current {};
  current.c_lflag = ICANON | ECHO | ISIG;
  current.c_iflag = ICRNL | IXON;
  current.c_oflag = OPOST;
  // With 8N1 asked, the 7-bit size, the parity and the second stop bit set here must all be gone
  // from the result.
  current.c_cflag = CS7 | PARENB | CSTOPB | HUPCL | B9600;
  termios2 result {};
  ASSERT_EQ(TermiosFromDcb(dcb, current, &result), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(result.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.lineFlags);
  // A rate with a B constant is expected as that constant; any other, such as 14400, as BOTHER,
  // which tells the driver to take the number from c_ospeed. The number itself is checked for both
  // kinds.
  EXPECT_EQ(result.c_cflag & CBAUD, c.rateCode);
  EXPECT_EQ(result.c_ospeed, c.baud);
  // The receiver is enabled and the modem status lines are ignored, while HUPCL, set in the
  // starting state, must be cleared so that the last close does not drop the modem lines.
  EXPECT_EQ(result.c_cflag & (CREAD | CLOCAL | HUPCL), CREAD | CLOCAL);
  EXPECT_EQ(result.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(result.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(result.c_oflag & OPOST, 0u);
  // Input parity checking is switched on just when the Dcb names a parity.
  EXPECT_EQ(result.c_iflag & INPCK, c.parity == NOPARITY ? 0u : static_cast<tcflag_t>(INPCK));
  EXPECT_EQ(result.c_cc[VMIN], 1);
}

INSTANTIATE_TEST_SUITE_P(
    CommDevice, DcbTermiosTest,
    testing::Values(
        TermiosCase{"Receiver4800_8N1", 4800, 8, NOPARITY, ONESTOPBIT, true, CS8, B4800},
        TermiosCase{"Rate115200_7E2", 115200, 7, EVENPARITY, TWOSTOPBITS, true,
                    CS7 | PARENB | CSTOPB, B115200},
        TermiosCase{"Rate14400HasNoConstant", 14400, 8, ODDPARITY, ONESTOPBIT, true,
                    CS8 | PARENB | PARODD, BOTHER},
        TermiosCase{"Rate256000_5M1_5", 256000, 5, MARKPARITY, ONE5STOPBITS, true,
                    CS5 | PARENB | PARODD | CMSPAR | CSTOPB, BOTHER},
        TermiosCase{"SpaceParity6", 9600, 6, SPACEPARITY, ONESTOPBIT, true, CS6 | PARENB | CMSPAR,
                    B9600},
        TermiosCase{"RateZero", 0, 8, NOPARITY, ONESTOPBIT, false, 0, 0},
        TermiosCase{"ByteSize4", 4800, 4, NOPARITY, ONESTOPBIT, false, 0, 0},
        TermiosCase{"Parity5", 4800, 8, 5, ONESTOPBIT, false, 0, 0},
        TermiosCase{"StopBits3", 4800, 8, NOPARITY, 3, false, 0, 0}),
    [](const testing::TestParamInfo<TermiosCase>& info) { return std::string(info.param.name); });

// A driver may accept a request and still hold something else, so the settings read back are
// compared with those asked. A different rate (115200 for 256000) or a different byte size (CS7
// for CS8) each counts as not taken.
TEST(DcbTermios, DriverThatPutsAnotherRateDidNotTakeTheSettings) {
  termios2 asked {};
  asked.c_cflag = CS8 | BOTHER;
  asked.c_ospeed = 256000;
  termios2 reported = asked;
  EXPECT_TRUE(TermiosLineSettingsTaken(asked, reported));
  reported.c_ospeed = 115200;
  EXPECT_FALSE(TermiosLineSettingsTaken(asked, reported));
  reported = asked;
  reported.c_cflag = CS7 | BOTHER;
  EXPECT_FALSE(TermiosLineSettingsTaken(asked, reported));
}

// ---- devices on this machine ----

class TtyTest : public PortTest {
 protected:
  // A failed assertion here keeps the test body from running, so the tests can rely on a linked
  // COM port.
  void SetUp() override {
    ASSERT_TRUE(far.ok());
    ASSERT_TRUE(far.LinkAs(kPort));
  }

  std::unique_ptr<CommDevice> OpenDevice(int32_t port = kPort) {
    return CommPorts::Default().OpenComPort(port);
  }

  // Opens the device and sets it up as the port object does.
  std::unique_ptr<CommDevice> OpenConfigured(uint32_t mask) {
    // A failed open returns the null pointer for the caller to assert on. The later steps use
    // EXPECT because ASSERT cannot be used in a function that returns a value.
    auto device = OpenDevice();
    if (!device) return device;
    Dcb dcb;
    dcb.BaudRate = 4800;
    dcb.ByteSize = 8;
    dcb.EvtChar = '\n';
    EXPECT_TRUE(device->SetupComm(4096, 4096));
    EXPECT_TRUE(device->SetCommState(dcb));
    EXPECT_TRUE(device->SetCommMask(mask));
    return device;
  }

  static constexpr int32_t kPort = 7;
  // A member, so it outlives the devices and port objects that a test body creates; the tty hangs
  // up before that only if the test calls HangUp.
  PseudoTerminal far;
};

TEST_F(TtyTest, ComPortPathComesFromTheLinkElseTheSerialDevice) {
  // COM7 has a link from SetUp, so the link's own path is returned. COM12 has none and falls back
  // to the serial device counted from zero, hence ttyS11. COM0 has no such device and gives an
  // empty path.
  EXPECT_EQ(ComPortDevicePath(kPort), root + "/dosdevices/com7");
  EXPECT_EQ(ComPortDevicePath(12), "/dev/ttyS11");
  EXPECT_EQ(ComPortDevicePath(0), "");
}

struct OpenFailureCase {
  const char* name;
  const char* linkTarget;  // "" links nothing; "file" a plain file
  int32_t port;
  int error;  // errno whose code is expected
};

// Built on PortTest rather than TtyTest, so that no pseudo-terminal is linked and the case alone
// decides what the port leads to.
class OpenFailureTest : public PortTest, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, NamesTheReason) {
  const OpenFailureCase& c = GetParam();
  std::filesystem::create_directories(root + "/dosdevices");
  std::string target = c.linkTarget;
  if (target == "file") {
    target = root + "/plain";
    std::ofstream(target) << "x";
  }
  if (!target.empty()) {
    // The link can be made even if its target does not exist, which is how the LinkToNothing case
    // gets a dangling one.
    std::filesystem::create_symlink(target, root + "/dosdevices/com" + std::to_string(c.port));
  }
  // Clears the error code first, so that a code left by an earlier call cannot pass for the one
  // expected.
  SetLastError(0);
  EXPECT_EQ(CommPorts::Default().OpenComPort(c.port), nullptr);
  EXPECT_EQ(GetLastError(), Win32ErrorFromErrno(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    CommDevice, OpenFailureTest,
    testing::Values(OpenFailureCase{"NoSuchDevice", "", 100, ENOENT},
                    OpenFailureCase{"ComZero", "", 0, ENOENT},
                    OpenFailureCase{"LinkToNothing", "/nonexistent/tty", 9, ENOENT},
                    OpenFailureCase{"NotATty", "file", 9, ENOTTY}),
    [](const testing::TestParamInfo<OpenFailureCase>& info) { return std::string(info.param.name); });

TEST_F(TtyTest, OpenIsExclusiveUntilClosed) {
  auto first = OpenDevice();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(OpenDevice(), nullptr);
  EXPECT_EQ(GetLastError(), Win32ErrorFromErrno(EBUSY));
  // Destroying the device has to release the exclusive hold, even though the pseudo-terminal
  // itself lives on.
  first.reset();
  EXPECT_NE(OpenDevice(), nullptr) << "the far end still holds the tty";
}

TEST_F(TtyTest, PermissionDeniedIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any device";
  ASSERT_EQ(chmod(far.path().c_str(), 0), 0);
  EXPECT_EQ(OpenDevice(), nullptr);
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(TtyTest, EventsAndWaitingBytesAreExact) {
  auto device = OpenConfigured(EV_RXCHAR | EV_RXFLAG);
  ASSERT_NE(device, nullptr);
  uint32_t events = 0;
  ASSERT_TRUE(far.Send("$GPRMC,1"));
  ASSERT_TRUE(device->WaitCommEvent(&events));
  // These eight bytes hold no line feed, the event character of OpenConfigured, so only EV_RXCHAR
  // may be reported although EV_RXFLAG is in the mask.
  EXPECT_EQ(events, EV_RXCHAR);

  ASSERT_TRUE(far.Send("2\r\n$"));
  uint32_t seen = 0;
  // The four new bytes may arrive in more than one step, so the events are gathered over several
  // waits until the line feed has been seen.
  while ((seen & EV_RXFLAG) == 0) {
    ASSERT_TRUE(device->WaitCommEvent(&events));
    seen |= events;
  }
  EXPECT_EQ(seen, EV_RXCHAR | EV_RXFLAG);
  uint32_t errors = 99;
  ComStat status;
  // Waits only while fewer than the 8 + 4 = 12 bytes are queued. One more wait after the last byte
  // would block, because nothing else is sent.
  for (;;) {
    ASSERT_TRUE(device->ClearCommError(&errors, &status));
    if (status.cbInQue >= 12) break;
    ASSERT_TRUE(device->WaitCommEvent(&events));  // the rest is on its way
  }
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(status.cbInQue, 12u);

  char buffer[32];
  uint32_t got = 0;
  Overlapped overlapped;
  overlapped.event = CommPorts::Default().CreateOverlappedEvent();
  ASSERT_TRUE(device->ReadFile(buffer, 12, &got, overlapped));
  EXPECT_EQ(std::string(buffer, got), "$GPRMC,12\r\n$");
  // A read that completes at once must still set its event, since a caller may wait on it either
  // way.
  EXPECT_TRUE(overlapped.event->IsSet());
  ASSERT_TRUE(device->ClearCommError(&errors, &status));
  EXPECT_EQ(status.cbInQue, 0u);
}

TEST_F(TtyTest, EventCharacterOutsideTheMaskIsNotReported) {
  auto device = OpenConfigured(EV_RXCHAR);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(far.Send("a\nb\n"));
  uint32_t events = 0;
  ASSERT_TRUE(device->WaitCommEvent(&events));
  // Line feeds are among the bytes and '\n' is the event character, yet the mask leaves EV_RXFLAG
  // out, so it must not appear.
  EXPECT_EQ(events, EV_RXCHAR);
}

TEST_F(TtyTest, ReceiveQueueHoldsAtMostItsSize) {
  auto device = OpenConfigured(EV_RXCHAR);
  ASSERT_NE(device, nullptr);
  // Replaces the 4096-byte queue of OpenConfigured with one smaller than the 300 bytes sent, so
  // they cannot all be queued together.
  ASSERT_TRUE(device->SetupComm(100, 100));
  ASSERT_TRUE(far.Send(std::string(300, 'x')));
  std::string received;
  char buffer[512];
  Overlapped overlapped;
  while (received.size() < 300) {
    uint32_t events = 0;
    ComStat status;
    ASSERT_TRUE(device->ClearCommError(nullptr, &status));
    // Reads only what the queue reports and waits only when it is empty. The bytes beyond the
    // first hundred must turn up in later rounds, in order and without loss.
    if (status.cbInQue == 0) {
      ASSERT_TRUE(device->WaitCommEvent(&events));
      continue;
    }
    EXPECT_LE(status.cbInQue, 100u);
    uint32_t got = 0;
    ASSERT_TRUE(device->ReadFile(buffer, status.cbInQue, &got, overlapped));
    received.append(buffer, got);
  }
  EXPECT_EQ(received, std::string(300, 'x'));
}

TEST_F(TtyTest, ChangingTheMaskEndsAWaitFromAnotherThread) {
  auto device = OpenConfigured(EV_RXCHAR | EV_RXFLAG);
  ASSERT_NE(device, nullptr);
  std::thread closer([&] {
    // Gives the main thread time to enter its wait. Had the mask been cleared before that, the
    // wait would have returned false, as the last check shows.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    device->SetCommMask(0);
  });
  uint32_t events = 77;
  EXPECT_TRUE(device->WaitCommEvent(&events));
  // The wait succeeds but reports no event. The starting value 77 shows that the zero was really
  // written.
  EXPECT_EQ(events, 0u);
  closer.join();
  EXPECT_FALSE(device->WaitCommEvent(&events)) << "no wait while the mask is 0";
}

TEST_F(TtyTest, HungUpDeviceFailsEveryWait) {
  auto device = OpenConfigured(EV_RXCHAR | EV_RXFLAG);
  ASSERT_NE(device, nullptr);
  far.HangUp();
  uint32_t events = 55;
  EXPECT_FALSE(device->WaitCommEvent(&events));
  // The second wait shows that the failure lasts and is not used up by the first. A failed wait
  // also leaves the caller's events untouched, as the 55 shows.
  EXPECT_FALSE(device->WaitCommEvent(&events));
  EXPECT_EQ(events, 55u);
}

TEST_F(TtyTest, EveryBaudRateOfThePortObjectIsTakenByAPseudoTerminal) {
  auto device = OpenDevice();
  ASSERT_NE(device, nullptr);
  for (uint32_t rate : {110u, 4800u, 14400u, 56000u, 115200u, 128000u, 256000u}) {
    Dcb dcb;
    dcb.BaudRate = rate;
    dcb.ByteSize = 8;
    EXPECT_TRUE(device->SetCommState(dcb)) << rate;
  }
}

// A tty driver with a UART's clock: it takes 115200 / n for the whole n
// nearest to the rate asked, as a 16550's divisor does, and says so when
// asked what it holds. Its modem-control lines are a list of changes.
class DivisorDriver final : public TtyDriver {
 public:
  bool SetSettings(int fd, const termios2& settings) override {
    termios2 taken = settings;
    // Adding half the rate before dividing rounds to the nearest divisor. For 56000 this is 143200
    // / 56000 = 2, giving 57600; for 128000 it is 1, giving 115200; for 256000 the quotient is 0
    // and is raised to 1, again 115200. For 4800 the divisor is 24 and the rate is exact.
    uint32_t divisor = std::max<uint32_t>(1, (115200 + settings.c_ospeed / 2) / settings.c_ospeed);
    // An exact rate passes through unchanged. For any other the real rate is written in its place,
    // with BOTHER so that the number counts, and the call still succeeds; the difference shows
    // only when the settings are read back.
    if (115200 / divisor != settings.c_ospeed) {
      taken.c_cflag = (taken.c_cflag & ~static_cast<tcflag_t>(CBAUD | CIBAUD)) | BOTHER;
      taken.c_ispeed = taken.c_ospeed = 115200 / divisor;
    }
    return TtyDriver::SetSettings(fd, taken);
  }

  // Records the change without touching the descriptor. When one call names both lines, DTR is
  // listed before RTS.
  bool SetModemLines(int, int lines, bool raise) override {
    std::lock_guard<std::mutex> guard(lock_);
    if ((lines & TIOCM_DTR) != 0) lines_.push_back(raise ? "DTR up" : "DTR down");
    if ((lines & TIOCM_RTS) != 0) lines_.push_back(raise ? "RTS up" : "RTS down");
    return true;
  }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

// The settings that a tty's driver holds, read through a descriptor of
// the test's own (opened before the device, which is exclusive).
class TtyWatcher {
 public:
  // Opened without becoming the controlling terminal of the test process and without waiting for a
  // carrier.
  explicit TtyWatcher(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~TtyWatcher() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  termios2 Settings() {
    // Stays all zero if the ioctl fails; the test is then marked as failed but goes on.
    termios2 settings {};
    EXPECT_EQ(ioctl(fd_, TCGETS2, &settings), 0);
    return settings;
  }

  // Another program changes the tty's settings.
  void Change(const termios2& settings) { EXPECT_EQ(ioctl(fd_, TCSETS2, &settings), 0); }

 private:
  int fd_;
};

constexpr tcflag_t kLineFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// Nothing that a receiver sends comes back to it or is changed on the way.
void ExpectBinary(const termios2& t) {
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CREAD, static_cast<tcflag_t>(CREAD));
  // A read returns as soon as one byte is there, with no timer running.
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

Dcb LineSettings(uint32_t rate, uint8_t byteSize) {
  Dcb dcb;
  dcb.BaudRate = rate;
  dcb.ByteSize = byteSize;
  // Leaves the DTR and RTS control fields to the caller, so that ModemLineTest can shift its own
  // values into the same flags.
  dcb.flags = Dcb::kBinary | Dcb::kParity | Dcb::kAbortOnError;
  dcb.EvtChar = '\n';
  return dcb;
}

// The rates of the port object that a 16550 has no divisor for.
// A port opener on a driver that rounds rates as a 16550 divisor does.
class RoundingDriverTest : public TtyTest {
 protected:
  // Declared before the ports that use it, so that it is built first and destroyed last.
  DivisorDriver driver;
  // Hides the in-memory ports of PortTest: in tests on this fixture the name stands for ports that
  // open real ttys through the rounding driver.
  std::unique_ptr<CommPorts> ports = NewTtyCommPorts(driver);
};

class RoundedRateTest : public RoundingDriverTest, public testing::WithParamInterface<uint32_t> {};

// Refuses a state at three moments: after the open, after a state was taken, and after another
// program changed the tty. Each time the device must keep the last rate that held and stay binary.
TEST_P(RoundedRateTest, RefusedRateLeavesTheDeviceBinaryAtItsRate) {
  TtyWatcher watcher(far.path());
  ASSERT_TRUE(watcher.ok());
  auto device = ports->OpenComPort(kPort);
  ASSERT_NE(device, nullptr);
  termios2 opened = watcher.Settings();
  ExpectBinary(opened);  // a fresh pseudo-terminal echoes and edits lines

  SetLastError(0);
  // Asks for 7 data bits along with the impossible rate, so that a state applied in part would
  // show in the line flags too.
  EXPECT_FALSE(device->SetCommState(LineSettings(GetParam(), 7)));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  termios2 refused = watcher.Settings();
  EXPECT_EQ(refused.c_ospeed, opened.c_ospeed);
  EXPECT_EQ(refused.c_cflag & kLineFlags, opened.c_cflag & kLineFlags);
  ExpectBinary(refused);

  // 4800 divides 115200 exactly and is taken. From here a refusal must lead back to this state and
  // no longer to the one found at the open.
  ASSERT_TRUE(device->SetCommState(LineSettings(4800, 8)));
  // The state just taken may have moved the modem lines, so the list is kept here and compared
  // after the refusal.
  std::vector<std::string> linesAfterTaken = driver.Lines();
  EXPECT_FALSE(device->SetCommState(LineSettings(GetParam(), 7)));
  refused = watcher.Settings();
  EXPECT_EQ(refused.c_ospeed, 4800u);
  EXPECT_EQ(refused.c_cflag & kLineFlags, static_cast<tcflag_t>(CS8));
  ExpectBinary(refused);
  EXPECT_EQ(driver.Lines(), linesAfterTaken) << "a refused state changes no modem line";

  // Someone else puts the tty back into cooked mode: a refused state still
  // leaves it binary.
  termios2 cooked = refused;
  cooked.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  cooked.c_iflag |= ICRNL;
  cooked.c_oflag |= OPOST;
  watcher.Change(cooked);
  EXPECT_FALSE(device->SetCommState(LineSettings(GetParam(), 8)));
  refused = watcher.Settings();
  EXPECT_EQ(refused.c_ospeed, 4800u);
  ExpectBinary(refused);
}

INSTANTIATE_TEST_SUITE_P(CommDevice, RoundedRateTest, testing::Values(56000u, 128000u, 256000u));

struct ModemLineCase {
  const char* name;
  uint32_t dtrControl, rtsControl;
  const char* dtr;
  const char* rts;
  bool ctsFlow;
};

// Lets the test framework print a case by its name instead of as raw bytes.
void PrintTo(const ModemLineCase& c, std::ostream* out) { *out << c.name; }

class ModemLineTest : public RoundingDriverTest, public testing::WithParamInterface<ModemLineCase> {};

TEST_P(ModemLineTest, DtrAndRtsFollowTheDcb) {
  const ModemLineCase& c = GetParam();
  TtyWatcher watcher(far.path());
  ASSERT_TRUE(watcher.ok());
  auto device = ports->OpenComPort(kPort);
  ASSERT_NE(device, nullptr);
  Dcb dcb = LineSettings(4800, 8);
  dcb.flags |= c.dtrControl << Dcb::kDtrControlShift | c.rtsControl << Dcb::kRtsControlShift;
  // Uses a rate the driver holds exactly, because a refused state would leave the modem lines
  // alone.
  ASSERT_TRUE(device->SetCommState(dcb));
  // Demands just these two changes in this order since the driver was created, so opening the
  // device must not have moved a line by itself.
  EXPECT_THAT(driver.Lines(), ElementsAre(c.dtr, c.rts));
  EXPECT_EQ((watcher.Settings().c_cflag & CRTSCTS) != 0, c.ctsFlow);
}

// DTR goes up for enable and for handshake. RTS does the same but stays down for toggle while
// nothing is sent, and only the RTS handshake switches on hardware flow control.
INSTANTIATE_TEST_SUITE_P(
    CommDevice, ModemLineTest,
    testing::Values(
        ModemLineCase{"BothDisabledAsThePortObjectAsks", DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE,
                      "DTR down", "RTS down", false},
        ModemLineCase{"BothEnabled", DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE, "DTR up", "RTS up",
                      false},
        ModemLineCase{"Handshake", DTR_CONTROL_HANDSHAKE, RTS_CONTROL_HANDSHAKE, "DTR up",
                      "RTS up", true},
        ModemLineCase{"RtsToggledOnlyWhileSending", DTR_CONTROL_ENABLE, RTS_CONTROL_TOGGLE,
                      "DTR up", "RTS down", false}),
    [](const testing::TestParamInfo<ModemLineCase>& info) { return std::string(info.param.name); });

// ---- the port object on a pseudo-terminal ----

// Counts the waits for comm events of the devices it opens. With
// holdAfterBytes set, the first wait that begins once that many bytes have
// been read is held until the mask is cleared, as a close that comes
// between a read and the next wait finds it.
class CountingPorts final : public CommPorts {
 public:
  // Keeps a reference, so the ports it wraps must outlive it; the devices it opens refer back to
  // it in turn.
  explicit CountingPorts(CommPorts& base = CommPorts::Default()) : base_(base) {}
  std::unique_ptr<CommDevice> OpenComPort(int32_t port) override {
    auto device = base_.OpenComPort(port);
    if (!device) return nullptr;
    return std::make_unique<Device>(std::move(device), *this);
  }
  std::unique_ptr<OverlappedEvent> CreateOverlappedEvent() override { return base_.CreateOverlappedEvent(); }
  // Atomic because the reader thread counts while the test reads the number.
  std::atomic<int> waits{0};
  // Zero means no hold. Set it before the port is opened, since the reader thread looks at it
  // without a lock.
  size_t holdAfterBytes = 0;

 private:
  // Passes each call on to the real device and adds only the counting of waits and bytes and the
  // one hold.
  class Device final : public CommDevice {
   public:
    Device(std::unique_ptr<CommDevice> real, CountingPorts& ports) : real_(std::move(real)), ports_(ports) {}
    bool SetupComm(uint32_t in, uint32_t out) override { return real_->SetupComm(in, out); }
    bool Purge(uint32_t flags) override { return real_->Purge(flags); }
    bool SetCommMask(uint32_t mask) override {
      {
        // The lock covers only the flag and is released before the real call, so a held wait can
        // wake up while the mask is being changed.
        std::lock_guard<std::mutex> guard(lock_);
        maskCleared_ = mask == 0;
      }
      changed_.notify_all();
      return real_->SetCommMask(mask);
    }
    bool SetCommState(const Dcb& dcb) override { return real_->SetCommState(dcb); }
    bool EscapeCommFunction(uint32_t f) override { return real_->EscapeCommFunction(f); }
    bool SetCommTimeouts(const CommTimeouts& t) override { return real_->SetCommTimeouts(t); }
    bool ClearCommError(uint32_t* e, ComStat* s) override { return real_->ClearCommError(e, s); }
    bool ReadFile(void* b, uint32_t n, uint32_t* r, Overlapped& o) override {
      bool done = real_->ReadFile(b, n, r, o);
      // A read can complete here or later in GetOverlappedResult, so both add to the count, and
      // only on success.
      if (done) bytesRead_ += *r;
      return done;
    }
    bool GetOverlappedResult(Overlapped& o, uint32_t* t, bool w) override {
      bool done = real_->GetOverlappedResult(o, t, w);
      if (done) bytesRead_ += *t;
      return done;
    }
    bool WaitCommEvent(uint32_t* events) override {
      ++ports_.waits;
      // Checked before the real wait begins, with held_ limiting it to one hold per device. The
      // flag maskCleared_ is part of the wait condition, so a mask cleared just before the hold
      // starts is not missed.
      if (ports_.holdAfterBytes != 0 && bytesRead_ >= ports_.holdAfterBytes && !held_) {
        held_ = true;
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [this] { return maskCleared_; });
      }
      // After a hold the mask is already 0 or about to be, so this call meets the same state as a
      // wait that starts during a close.
      return real_->WaitCommEvent(events);
    }

   private:
    std::unique_ptr<CommDevice> real_;
    CountingPorts& ports_;
    size_t bytesRead_ = 0;  // the reader's thread only
    bool held_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    bool maskCleared_ = false;
  };

  CommPorts& base_;
};

std::vector<std::string> CaptureSentences(const std::string& name) {
  std::ifstream in(std::string(ZELTRANO_SOURCE_DIR) + "/testdata/nmea/" + name);
  std::vector<std::string> sentences;
  std::string line;
  while (std::getline(in, line)) {
    // Drops the carriage return if the capture has one, and adds CR LF again below, so the result
    // is the same for either line ending. Blank lines and lines starting with # are left out.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    sentences.push_back(line + "\r\n");
  }
  return sentences;
}

TEST_F(TtyTest, ReceiverBytesReachTheCallbackAsLinesAndTheInputLogAsSent) {
  std::vector<std::string> sentences = CaptureSentences("garmin48.log");
  // A capture that cannot be opened gives an empty list, which is caught here before
  // sentences.size() - 1 and end() - 1 are used.
  ASSERT_GT(sentences.size(), 50u);
  std::string sent;
  for (const std::string& sentence : sentences) sent += sentence;

  // The sink and the counting ports are declared before the port object that uses them, so they
  // are destroyed after it.
  LineSink sink;
  CountingPorts counting;
  auto port = std::make_unique<CComObj>(&LineSink::Deliver, &sink, counting);
  port->EnablePortLogs(1);
  ASSERT_EQ(port->OpenComPort(kPort, 4800, 8, 0, 0, 10), 1);
  // In uneven pieces, as a serial line hands them over.
  for (size_t at = 0; at < sent.size(); at += 173) ASSERT_TRUE(far.Send(sent.substr(at, 173)));
  ASSERT_TRUE(sink.AwaitLines(sentences.size() - 1));
  EXPECT_THAT(sink.Lines(), ElementsAreArray(sentences.begin(), sentences.end() - 1));
  // The last sentence is never delivered (no line follows it), so the
  // lines above do not show that the reader has taken its bytes yet.
  EXPECT_TRUE(AwaitLogSize("zltr_in.log", sent.size()));

  port->CloseComPort();
  EXPECT_EQ(ReadLog("zltr_in.log"), sent);
  port.reset();
  EXPECT_EQ(StatusLog(), StatusLogOf({}));
}

// A receiver that goes away (the far end hangs up, as an unplugged USB
// adapter does) leaves its "ComError" line in the status log, once.
TEST_F(TtyTest, AHangUpIsReportedOnceInTheStatusLog) {
  // The error is the one for EIO. The exact comparison at the end, after the port is gone, is what
  // shows that no second entry followed.
  const std::string expected = StatusLogOf(
      {StringPrintf("ComError ReadComBytes(): Error <%u>;<CE_0>.\n", Win32ErrorFromErrno(EIO))});
  LineSink sink;
  auto port = std::make_unique<CComObj>(&LineSink::Deliver, &sink);
  port->EnablePortLogs(1);
  ASSERT_EQ(port->OpenComPort(kPort, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(far.Send("$GPRMC,1"));
  // Waits until the eight bytes are logged, so that the hang-up meets a reader that has already
  // read them.
  ASSERT_TRUE(AwaitLogSize("zltr_in.log", 8));
  far.HangUp();
  ASSERT_TRUE(AwaitLogSize("zltr_stat.log", expected.size()));
  port.reset();
  EXPECT_EQ(StatusLog(), expected);
}

// Noise at full speed fills the input log up to its bound, and no further.
TEST_F(TtyTest, TheInputLogStopsAtItsBound) {
  const std::string last = "\r\nInputLog: Size limit of 65536 bytes reached, further input is dropped.";
  LineSink sink;
  auto port = std::make_unique<CComObj>(&LineSink::Deliver, &sink);
  port->portLogLimit = 65536;
  port->EnablePortLogs(1);
  ASSERT_EQ(port->OpenComPort(kPort, 115200, 8, 0, 0, 10), 1);
  std::string noise;
  // Cycles through the 90 characters from '!' to 'z', with no line feed or zero byte among them.
  // The position in the cycle makes a gap in the log visible.
  for (int i = 0; i < 200000; ++i) noise += static_cast<char>('!' + i % 90);
  // The write blocks when the tty is full, so the reader has to go on taking bytes after the log
  // has stopped growing, or this loop would not finish.
  for (size_t at = 0; at < noise.size(); at += 4096) ASSERT_TRUE(far.Send(noise.substr(at, 4096)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ReadLog("zltr_in.log").ends_with(last) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ReadLog("zltr_in.log").ends_with(last));
  port.reset();
  const std::string log = ReadLog("zltr_in.log");
  EXPECT_LE(log.size(), 65536u);
  // The notice counts towards the bound. The log may end early by less than one 4096-byte piece
  // plus the 72 bytes of the notice, so it must be longer than 61368 bytes.
  EXPECT_GT(log.size(), 65536u - 4096 - last.size());
  // What stands before the notice has to be an unbroken start of the noise.
  EXPECT_EQ(log.substr(0, log.size() - last.size()), noise.substr(0, log.size() - last.size()));
}

TEST_F(RoundingDriverTest, PortAtARateTheDriverRoundsTakesTheBytesAsSentAndSendsNothingBack) {
  const std::vector<std::string> sentences = {
      "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n",
      "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n",
      "$PGRME,15.0,M,45.0,M,25.0,M*22\r\n"};
  // The tail puts three characters after the last line feed, enough to release the third sentence;
  // the tail itself is not delivered.
  const std::string sent = sentences[0] + sentences[1] + sentences[2] + "$GP";
  LineSink sink;
  {
    CComObj port(&LineSink::Deliver, &sink, *ports);
    port.EnablePortLogs(1);
    // The driver would run 56000 as 57600, so the state is refused, yet the open still returns 1
    // and the port reads at the rate the tty had. The failure shows only in the status log.
    ASSERT_EQ(port.OpenComPort(kPort, 56000, 8, 0, 0, 10), 1);
    ASSERT_TRUE(far.Send(sent));
    EXPECT_TRUE(AwaitLogSize("zltr_in.log", sent.size()));
    // A tty left in cooked mode would echo the sentences back, and they would be found here.
    EXPECT_EQ(far.Drain(), "") << "the port sent bytes to the receiver";
    // The refused state brought no event character, so the lines are cut
    // when the port closes.
  }
  EXPECT_EQ(ReadLog("zltr_in.log"), sent);
  EXPECT_THAT(sink.Lines(), ElementsAreArray(sentences));
  EXPECT_EQ(StatusLog(),
            StatusLogOf({"ComError OpenComPort(): UpdatePortConfiguration Failed.\n"}));
}

// A close that comes after the reader has taken the bytes but before its
// next wait still cuts the lines pending.
TEST_F(RoundingDriverTest, ACloseBetweenAReadAndTheNextWaitStillCutsThePendingLines) {
  const std::string sentence = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  const std::string sent = sentence + "$GP";
  // Wraps the rounding ports, so that 56000 is refused here too and no event character triggers a
  // cut before the close.
  CountingPorts holding(*ports);
  // The hold begins once all bytes sent have been read, which places the close exactly between
  // that read and the next wait.
  holding.holdAfterBytes = sent.size();
  LineSink sink;
  {
    CComObj port(&LineSink::Deliver, &sink, holding);
    port.EnablePortLogs(1);
    ASSERT_EQ(port.OpenComPort(kPort, 56000, 8, 0, 0, 10), 1);
    ASSERT_TRUE(far.Send(sent));
    // The log shows that the bytes were taken. Leaving the block then destroys the port while its
    // reader is still held.
    ASSERT_TRUE(AwaitLogSize("zltr_in.log", sent.size()));
  }
  EXPECT_THAT(sink.Lines(), ElementsAre(sentence));
}

TEST_F(TtyTest, VanishedReceiverNeverMakesTheReaderSpin) {
  LineSink sink;
  CountingPorts counting;
  auto port = std::make_unique<CComObj>(&LineSink::Deliver, &sink, counting);
  ASSERT_EQ(port->OpenComPort(kPort, 4800, 8, 0, 0, 10), 1);
  ASSERT_TRUE(far.Send("$GPGGA,1*00\r\n$GPRMC,2*00\r\n$G"));
  ASSERT_TRUE(sink.AwaitLines(1));
  far.HangUp();
  // Long enough for a reader that does not stop after a failed wait to run up a large count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A reader that retried at once would have waited thousands of times.
  EXPECT_LE(counting.waits.load(), 6);
  port.reset();  // ends the reader thread; a thread left behind would hang here
  // Looks only at the first line, because the second sentence may or may not be delivered before
  // the hang-up.
  EXPECT_EQ(sink.Lines().front(), "$GPGGA,1*00\r\n");
}

// Random bytes (zero bytes and line feeds among them) and long runs
// without line feeds, with and without an event character: nothing is
// lost on the way to the input log, and no delivered text grows without
// bound.
class BadInputTest : public TtyTest, public testing::WithParamInterface<int32_t> {};

TEST_P(BadInputTest, EverythingIsLoggedAndNoTextGrowsWithoutBound) {
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 200000; ++i) {
    // A generator with a fixed start, so each run sends the same bytes. The unsigned product wraps
    // at 32 bits, and bits 23 to 30 are used because the low bits of such a generator repeat
    // quickly.
    state = state * 1103515245 + 12345;
    noise.push_back(static_cast<char>(state >> 23));
  }
  noise += std::string(300000, 'A');  // a long run without line feeds
  noise += "\n\n$GPGGA,1\r\n$G";

  LineSink sink;
  {
    // The inner block ends the port before the checks, so its reader can no longer add to the log
    // or the sink.
    CComObj port(&LineSink::Deliver, &sink);
    port.EnablePortLogs(1);
    ASSERT_EQ(port.OpenComPort(kPort, 4800, 8, 0, 0, GetParam()), 1);
    ASSERT_TRUE(far.Send(noise));
    // The last bytes are in the input log once the port has read them.
    for (int i = 0; i < 500 && ReadLog("zltr_in.log").size() < noise.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  EXPECT_EQ(ReadLog("zltr_in.log"), noise);
  size_t longest = 0;
  for (const std::string& text : sink.Lines()) {
    longest = std::max(longest, text.size());
    // Zero bytes reach the input log but not a delivered text, since the framer takes a chunk only
    // up to its first zero.
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
  // Compared with the run of 300000 letters, which has no line feed: holding it until one came
  // would put the whole run into a single text.
  EXPECT_LE(longest, 64u * 1024 + CComObj::kQueueSize);
  EXPECT_FALSE(sink.Lines().empty());
}

// 10 is the line feed as event character, and -1 opens the port without one.
INSTANTIATE_TEST_SUITE_P(CComObj, BadInputTest, testing::Values(10, -1));

}  // namespace
}  // namespace zeltrano
