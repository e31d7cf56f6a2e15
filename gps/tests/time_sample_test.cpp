// Time samples for a time daemon's reference-clock socket: their content,
// one per GPS second of fixes, a socket of the test's own that reads them,
// and the arrival of a sentence's first byte on a real port.

#include "gps/time_sample.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "gps/tests/receiver_fixture.h"
#include "platform/base/testing/temporary_root.h"
#include "serial/tests/pseudo_terminal.h"

namespace zeltrano {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 15 December 2026, 12:35:19 UTC.
constexpr int64_t kUnix123519 = 1797338119;

system_clock::time_point UnixTime(int64_t seconds, int64_t microseconds) {
  return system_clock::time_point(duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds)));
}

TEST(TimeSample, OffsetIsGpsTimeMinusArrival) {
  DateTimeValue second = DateTimeValue::FromFields(2026, 12, 15, 12, 35, 19);
  RefclockSample late = MakeTimeSample(UnixTime(kUnix123519, 250000), second, 0);
  EXPECT_EQ(late.seconds, kUnix123519);
  EXPECT_EQ(late.microseconds, 250000);
  EXPECT_DOUBLE_EQ(late.offset, -0.25);
  EXPECT_EQ(late.leap, 0);

  RefclockSample early = MakeTimeSample(UnixTime(kUnix123519 - 1, 999999), second, 0.5);
  EXPECT_EQ(early.seconds, kUnix123519 - 1);
  EXPECT_EQ(early.microseconds, 999999);
  EXPECT_NEAR(early.offset, 0.500001, 1e-9);
}

// chrony's datagram as a 64-bit Linux lays it out.
struct Datagram {
  int64_t seconds, microseconds;
  double offset;
  int32_t pulse, leap, pad, magic;
};
static_assert(sizeof(Datagram) == 40);

// A datagram socket of the test's own, where a time daemon would listen.
class SampleListener {
 public:
  explicit SampleListener(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SampleListener() { close(fd_); }

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next sample, waiting at most `limit`; none when none came. A
  // datagram of another size fails the test.
  std::optional<Datagram> Next(milliseconds limit = 0ms) {
    timeval timeout{limit.count() / 1000, static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char buffer[128];
    ssize_t got = recv(fd_, buffer, sizeof buffer, limit == 0ms ? MSG_DONTWAIT : 0);
    if (got < 0) return std::nullopt;
    EXPECT_EQ(got, static_cast<ssize_t>(sizeof(Datagram)));
    Datagram datagram{};
    std::memcpy(&datagram, buffer, sizeof datagram);
    EXPECT_EQ(datagram.magic, 0x534f434b);
    EXPECT_EQ(datagram.pulse, 0);
    EXPECT_EQ(datagram.leap, 0);
    return datagram;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

class TimeSampleReceiverTest : public ReceiverTest {
 protected:
  void SendTo(const std::string& path) {
    ReceiverOptions options;
    options.chronySocket = path;
    gps.SetReceiverOptions(options);
  }

  TemporaryRoot root;
  SampleListener listener{root.path() + "/chrony.sock"};
};

constexpr const char* kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

TEST_F(TimeSampleReceiverTest, NothingIsSentWithoutTheOption) {
  ASSERT_TRUE(listener.bound());
  Feed(kGga);
  EXPECT_FALSE(listener.Next());
}

TEST_F(TimeSampleReceiverTest, FirstFixOfEachGpsSecondBecomesOneSample) {
  ASSERT_TRUE(listener.bound());
  SendTo(listener.path());
  clock.SetNow({2026, 12, 2, 15, 12, 35, 19, 400});
  Feed("$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A");
  std::optional<Datagram> first = listener.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seconds, kUnix123519);
  EXPECT_EQ(first->microseconds, 400000);
  EXPECT_DOUBLE_EQ(first->offset, -0.4);

  Feed(kGga);  // the same second
  EXPECT_FALSE(listener.Next());
  Feed("$GPGGA,123520,4807.038,N,01131.000,E,0,08,0.9,545.4,M,46.9,M,,*47");  // no fix
  EXPECT_FALSE(listener.Next());

  clock.SetNow({2026, 12, 2, 15, 12, 35, 20, 100});
  Feed("$GPGGA,123520.50,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  std::optional<Datagram> next = listener.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->seconds, kUnix123519 + 1);
  EXPECT_NEAR(next->offset, 0.4, 1e-9);  // the fraction of the sentence's second counts
}

// A receiver that sends RMC and then GGA every second has every RMC after
// a GGA fix; the sample still comes from the RMC, the burst's first byte.
TEST_F(TimeSampleReceiverTest, AnRmcAfterAGgaFixStillGivesItsSecondsSample) {
  ASSERT_TRUE(listener.bound());
  SendTo(listener.path());
  clock.SetNow({2026, 12, 2, 15, 12, 35, 19, 300});
  Feed(kGga);
  ASSERT_TRUE(listener.Next());
  clock.SetNow({2026, 12, 2, 15, 12, 35, 20, 50});
  Feed("$GPRMC,123520,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A");
  EXPECT_EQ(gps.fixCount, 1);  // its position is not taken
  std::optional<Datagram> sample = listener.Next();
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->seconds, kUnix123519 + 1);
  EXPECT_EQ(sample->microseconds, 50000);
  EXPECT_NEAR(sample->offset, -0.05, 1e-9);
  clock.SetNow({2026, 12, 2, 15, 12, 35, 20, 200});
  Feed("$GPGGA,123520,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  EXPECT_FALSE(listener.Next());
}

TEST_F(TimeSampleReceiverTest, AMissingSocketIsNotedOnceAndDecodingGoesOn) {
  SendTo(root.path() + "/nobody-listens.sock");
  testing::internal::CaptureStdout();
  Feed(kGga);
  clock.SetNow({2026, 12, 2, 15, 12, 35, 21, 0});
  Feed("$GPGGA,123521,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gps.fixCount, 2);
  EXPECT_EQ(out, "Chrony Socket '" + root.path() + "/nobody-listens.sock': No such file or directory.\n");
}

// "$GPRMC,hhmmss.00,A,...,ddmmyy,..." for the UTC second `when`.
std::string RmcAt(time_t when) {
  tm utc{};
  gmtime_r(&when, &utc);
  char text[128];
  std::snprintf(text, sizeof text, "$GPRMC,%02d%02d%02d.00,A,4807.038,N,01131.000,E,,,%02d%02d%02d,,*00",
                utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  return text;
}

TEST_F(TimeSampleReceiverTest, ASampleOnARealPortCarriesTheArrivalOfTheFirstByte) {
  ASSERT_TRUE(listener.bound());
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver.LinkAs(5));
  CGPSGarmin realPort{clock, timers, beeper};  // the machine's COM ports
  ReceiverOptions options;
  options.chronySocket = listener.path();
  realPort.SetReceiverOptions(options);
  ASSERT_EQ(realPort.OpenReceiverPort(5, 4800, 0, 0, 1), 1);

  time_t second = system_clock::to_time_t(system_clock::now());
  std::string rmc = RmcAt(second);
  system_clock::time_point before = system_clock::now();
  ASSERT_TRUE(receiver.Send(rmc.substr(0, 10)));
  // The rest of the sentence comes well after its first byte, as it does
  // on a slow line.
  std::this_thread::sleep_for(300ms);
  system_clock::time_point restSent = system_clock::now();
  ASSERT_TRUE(receiver.Send(rmc.substr(10) + "\r\n"));

  std::optional<Datagram> sample;
  for (auto deadline = steady_clock::now() + 10s; !sample && steady_clock::now() < deadline;) {
    ASSERT_TRUE(receiver.Send("$GPTXT,01\r\n"));  // lets the sentence be cut
    sample = listener.Next(100ms);
  }
  ASSERT_TRUE(sample);
  system_clock::time_point stamped = UnixTime(sample->seconds, sample->microseconds);
  EXPECT_GE(stamped, before - 1us);
  EXPECT_LT(stamped, restSent);
  EXPECT_NEAR(sample->offset,
              static_cast<double>(second - sample->seconds) - sample->microseconds / 1e6, 1e-6);
}

}  // namespace
}  // namespace zeltrano
