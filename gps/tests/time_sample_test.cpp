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
#include <vector>

#include "gps/tests/receiver_fixture.h"
#include "platform/base/testing/temporary_root.h"
#include "serial/tests/pseudo_terminal.h"

namespace zeltrano {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 15 December 2026, 12:35:19 UTC.
constexpr int64_t kUnix123519 = 1797338119;

// The cast brings the sum to the clock's own tick, which differs between standard libraries.
// system_clock counts from the Unix epoch, so no shift is needed.
system_clock::time_point UnixTime(int64_t seconds, int64_t microseconds) {
  return system_clock::time_point(duration_cast<system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::microseconds(microseconds)));
}

TEST(TimeSample, OffsetIsGpsTimeMinusArrival) {
  DateTimeValue second = DateTimeValue::FromFields(2026, 12, 15, 12, 35, 19);
  // The sentence for second 19 arrives a quarter of a second after that second began, so GPS time
  // is behind the arrival and the offset is negative.
  RefclockSample late = MakeTimeSample(UnixTime(kUnix123519, 250000), second, 0);
  EXPECT_EQ(late.seconds, kUnix123519);
  EXPECT_EQ(late.microseconds, 250000);
  EXPECT_DOUBLE_EQ(late.offset, -0.25);
  EXPECT_EQ(late.leap, 0);

  // The last argument is the fraction of the GPS second. GPS time is 19.5 and the arrival
  // 18.999999, hence 0.500001; the sample keeps the arrival's own second, 18, and does not round
  // it up.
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
// Three 8-byte and four 4-byte members make 40 bytes without padding, so received bytes can be
// copied straight over the struct.
static_assert(sizeof(Datagram) == 40);

// A datagram socket of the test's own, where a time daemon would listen.
class SampleListener {
 public:
  explicit SampleListener(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    // The outcome is kept because a constructor cannot use the ASSERT macros. Tests assert bound()
    // first; otherwise a test expecting no sample would pass merely because nobody listened.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SampleListener() { close(fd_); }

  bool bound() const { return bound_; }
  const std::string& path() const { return path_; }

  // The next sample, waiting at most `limit`; none when none came. A
  // datagram of another size fails the test.
  std::optional<Datagram> Next(milliseconds limit = 0ms) {
    // Splits the limit into whole seconds and the remaining microseconds: 100 ms becomes 0 s and
    // 100000 us.
    timeval timeout{limit.count() / 1000, static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Larger than a sample on purpose: recv cuts a datagram to the buffer, so with only 40 bytes
    // an oversized one would pass the size check.
    char buffer[128];
    // A zero SO_RCVTIMEO means waiting without end, so a limit of zero needs MSG_DONTWAIT to
    // return at once.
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
  // Options not named here keep their defaults. Checksum verification must stay off, because the
  // sentence builders below write a fixed checksum whatever their arguments.
  void SendTo(const std::string& path) {
    ReceiverOptions options;
    options.chronySocket = path;
    gps.SetReceiverOptions(options);
  }

  // Feeds `sentence` as if its first byte came at 12:35:`second`.`ms` on
  // 15 December 2026.
  void FeedAt(int second, int ms, const std::string& sentence) {
    // The clock is set before the sentence is fed, since with no port open its reading serves as
    // the arrival time. The casts are needed because braces refuse a narrowing from int.
    clock.SetNow({2026, 12, 0, 15, 12, 35, static_cast<uint16_t>(second), static_cast<uint16_t>(ms)});
    Feed(sentence);
  }

  // Empties the socket without waiting. A local datagram is queued by the time its send returns,
  // so what the fed sentences sent is already there.
  std::vector<Datagram> Samples() {
    std::vector<Datagram> samples;
    while (std::optional<Datagram> sample = listener.Next()) samples.push_back(*sample);
    return samples;
  }

  TemporaryRoot root;
  // Declared after root because its path comes from root, and so that the socket is closed before
  // the temporary folder object is destroyed.
  SampleListener listener{root.path() + "/chrony.sock"};
};

TEST_F(TimeSampleReceiverTest, NothingIsSentWithoutTheOption) {
  ASSERT_TRUE(listener.bound());
  // The same kind of sentence yields a sample in the RmcFirst case below, so the missing option is
  // what keeps the socket quiet.
  FeedAt(19, 0, "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,151226,003.1,W*6A");
  EXPECT_FALSE(listener.Next());
}

// "$GPRMC,<time>,<status>,...,<date>,..." and "$GPGGA,<time>,...,<quality>,...".
std::string Rmc(const char* time, const char* status, const char* date) {
  return std::string("$GPRMC,") + time + "," + status + ",4807.038,N,01131.000,E,022.4,084.4," + date +
         ",003.1,W*6A";
}
// GGA carries a time but no date, so it cannot make a sample alone. A quality of "0" means no fix.
std::string Gga(const char* time, const char* quality = "1") {
  return std::string("$GPGGA,") + time + ",4807.038,N,01131.000,E," + quality +
         ",08,0.9,545.4,M,46.9,M,,*47";
}

struct Step {
  int second, ms;  // when the sentence's first byte came: 12:35:second.ms
  std::string sentence;
};
// A sample as chrony reads it, its time counted from 12:35:19 on 15
// December 2026.
struct ExpectedSample {
  int64_t seconds;
  int64_t microseconds;
  double offset;
};
struct SequenceCase {
  const char* name;
  // Order matters. In GgaFirstThenItsRmc the GGA arrives at 19.300 and waits for the date in the
  // RMC at 19.450; the single sample keeps the GGA's arrival, giving -0.3. An RMC without a fix,
  // or one for another second, does not release the waiting GGA.
  std::vector<Step> steps;
  std::vector<ExpectedSample> samples;
  const char* refusedDate;  // noted on the service's output; empty: nothing is
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class SentenceSequences : public TimeSampleReceiverTest,
                          public testing::WithParamInterface<SequenceCase> {};

TEST_P(SentenceSequences, SendTheSamplesOfDatesTheReceiverGave) {
  const SequenceCase& c = GetParam();
  ASSERT_TRUE(listener.bound());
  SendTo(listener.path());
  testing::internal::CaptureStdout();
  for (const Step& step : c.steps) FeedAt(step.second, step.ms, step.sentence);
  std::string out = testing::internal::GetCapturedStdout();

  std::vector<Datagram> samples = Samples();
  // Must stop the test on a mismatch, as the loop indexes both vectors with one counter.
  ASSERT_EQ(samples.size(), c.samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(samples[i].seconds, kUnix123519 + c.samples[i].seconds);
    EXPECT_EQ(samples[i].microseconds, c.samples[i].microseconds);
    // Offsets show which date was used. In RolloverDate, 1 May 2007 plus 1024 weeks (7168 days) is
    // 15 December 2026, so the offset stays -0.4. For 30 November 2026 the same shift gives 16
    // July 2046, which is 7168 - 15 = 7153 days ahead, or 618019200 s.
    EXPECT_NEAR(samples[i].offset, c.samples[i].offset, 1e-9);
  }
  if (*c.refusedDate == '\0') {
    EXPECT_EQ(out, "");
  } else {
    // The whole output is compared, so a case that feeds the same refused date twice also proves
    // that the second one adds no note.
    EXPECT_EQ(out, "Chrony Socket '" + listener.path() + "': no sample from the receiver's date " +
                       c.refusedDate +
                       " UTC, which does not lie within 1024 weeks of this program's build date "
                       "2026-12-01.\n");
  }
}

// The receiver was built on 1 December 2026; its 1024-week periods start
// there, 17 April 2007 and 17 July 2046. 1024 weeks before 15 December
// 2026 is 1 May 2007.
INSTANTIATE_TEST_SUITE_P(Table, SentenceSequences, testing::Values(
    SequenceCase{"RmcFirst",
                 {{19, 400, Rmc("123519", "A", "151226")}, {19, 600, Gga("123519")},
                  {20, 100, Rmc("123520", "A", "151226")}, {20, 300, Gga("123520")}},
                 {{0, 400000, -0.4}, {1, 100000, -0.1}}, ""},
    SequenceCase{"GgaFirstThenItsRmc",
                 {{19, 300, Gga("123519")}, {19, 450, Rmc("123519", "A", "151226")}},
                 {{0, 300000, -0.3}}, ""},
    SequenceCase{"GgaFirstTakesItsFractionToo",
                 {{19, 800, Gga("123519.50")}, {19, 950, Rmc("123519.50", "A", "151226")}},
                 {{0, 800000, -0.3}}, ""},
    SequenceCase{"GgaFirstThenAnRmcWithoutFix",
                 {{19, 300, Gga("123519")}, {19, 450, Rmc("123519", "V", "151226")}},
                 {}, ""},
    SequenceCase{"GgaFirstThenTheNextSecond",
                 {{19, 300, Gga("123519")}, {20, 50, Rmc("123520", "A", "151226")}},
                 {{1, 50000, -0.05}}, ""},
    SequenceCase{"GgaWithoutFixIsNoFirstFix",
                 {{19, 100, Gga("123519", "0")}, {19, 250, Rmc("123519", "A", "151226")}},
                 {{0, 250000, -0.25}}, ""},
    SequenceCase{"GgaAlone",
                 {{19, 300, Gga("123519")}, {20, 300, Gga("123520")}, {21, 300, Gga("123521")}},
                 {}, ""},
    SequenceCase{"RmcWithoutFixAlone",
                 {{19, 300, Rmc("123519", "V", "151226")}, {20, 300, Rmc("123520", "V", "151226")}},
                 {}, ""},
    SequenceCase{"RolloverDate",
                 {{19, 400, Rmc("123519", "A", "010507")}, {20, 300, Gga("123520")},
                  {20, 400, Rmc("123520", "A", "010507")}},
                 {{0, 400000, -0.4}, {1, 300000, -0.3}}, ""},
    SequenceCase{"DateADayBeforeTheBuildIsARollover",
                 {{19, 0, Rmc("123519", "A", "301126")}},
                 // 16 July 2046, 12:35:19.
                 {{0, 0, 7168.0 * 86400 - 15 * 86400}}, ""},
    SequenceCase{"DateMoreThanAPeriodBeforeTheBuild",
                 {{19, 0, Rmc("123519", "A", "160407")}, {20, 0, Rmc("123520", "A", "160407")}},
                 {}, "2007-04-16 12:35:19"},
    SequenceCase{"DateAPeriodAfterTheBuild",
                 {{19, 0, Rmc("123519", "A", "170746")}}, {}, "2046-07-17 12:35:19"},
    SequenceCase{"DateOfAnotherCentury",
                 {{19, 0, Rmc("123519", "A", "230394")}}, {}, "1994-03-23 12:35:19"},
    SequenceCase{"ImpossibleDate",
                 {{19, 0, Rmc("123519", "A", "310426")}}, {}, "2026-04-31 12:35:19"},
    SequenceCase{"GgaFirstWithADateBeforeTheBuild",
                 {{19, 300, Gga("123519")}, {19, 450, Rmc("123519", "A", "160407")}},
                 {}, "2007-04-16 12:35:19"},
    // The first burst of a receiver's capture from 6 June 2001.
    SequenceCase{"CaptureFrom2001",
                 {{19, 0, "$GPRMC,225308,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D"},
                  {19, 100, "$GPGGA,225308,4527.458,S,16709.165,E,1,05,2.1,14.7,M,1.1,M,,*53"},
                  {20, 100, "$GPGGA,225310,4527.458,S,16709.165,E,1,05,2.1,14.7,M,1.1,M,,*53"},
                  {20, 200, "$GPRMC,225310,A,4527.458,S,16709.165,E,000.0,094.5,060601,024.1,E*6D"}},
                 {}, "2001-06-06 22:53:08"}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(TimeSampleReceiverTest, ARefusedDateIsNotedOncePerOpening) {
  ASSERT_TRUE(listener.bound());
  SendTo(listener.path());
  testing::internal::CaptureStdout();
  FeedAt(19, 0, Rmc("123519", "A", "060601"));
  FeedAt(20, 0, Rmc("123520", "A", "060601"));
  // Taken while no port is open, the options act as a new opening.
  SendTo(listener.path());
  // Noted again although a date was refused before, because taking the options reset the once-only
  // note.
  FeedAt(21, 0, Rmc("123521", "A", "070601"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Samples().size(), 0u);
  EXPECT_NE(out.find("2001-06-06 12:35:19"), std::string::npos) << out;
  EXPECT_EQ(out.find("2001-06-06 12:35:20"), std::string::npos) << out;
  EXPECT_NE(out.find("2001-06-07 12:35:21"), std::string::npos) << out;
  // Refusing a date only withholds the sample: the three sentences still count as fixes.
  EXPECT_EQ(gps.fixCount, 3);
}

TEST_F(TimeSampleReceiverTest, AMissingSocketIsNotedOnceAndDecodingGoesOn) {
  SendTo(root.path() + "/nobody-listens.sock");
  testing::internal::CaptureStdout();
  FeedAt(19, 0, Rmc("123519", "A", "151226"));
  // The second failed send must add no line, while the fix count still rises to 2.
  FeedAt(21, 0, Rmc("123521", "A", "151226"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gps.fixCount, 2);
  EXPECT_EQ(out, "Chrony Socket '" + root.path() + "/nobody-listens.sock': No such file or directory.\n");
}

// "$GPRMC,hhmmss.00,A,...,ddmmyy,..." for the UTC second `when`.
std::string RmcAt(time_t when) {
  tm utc{};
  gmtime_r(&when, &utc);
  char text[128];
  // tm counts months from 0 and years from 1900, so December is 11 + 1 and 2026 is 126 % 100 = 26.
  // The checksum is a fixed 00, which the default options let through.
  std::snprintf(text, sizeof text, "$GPRMC,%02d%02d%02d.00,A,4807.038,N,01131.000,E,,,%02d%02d%02d,,*00",
                utc.tm_hour, utc.tm_min, utc.tm_sec, utc.tm_mday, utc.tm_mon + 1, utc.tm_year % 100);
  return text;
}

TEST_F(TimeSampleReceiverTest, ASampleOnARealPortCarriesTheArrivalOfTheFirstByte) {
  ASSERT_TRUE(listener.bound());
  PseudoTerminal receiver;
  ASSERT_TRUE(receiver.ok());
  ASSERT_TRUE(receiver.LinkAs(5));
  // The fixture sets the build date of gps only; this receiver keeps its own.
  CGPSGarmin realPort{clock, timers, beeper};  // the machine's COM ports
  ReceiverOptions options;
  options.chronySocket = listener.path();
  realPort.SetReceiverOptions(options);
  ASSERT_EQ(realPort.OpenReceiverPort(5, 4800, 0, 0, 1), 1);

  // The sentence carries the machine's present time, because a real port stamps arrivals with the
  // system clock and not with the test clock.
  time_t second = system_clock::to_time_t(system_clock::now());
  std::string rmc = RmcAt(second);
  system_clock::time_point before = system_clock::now();
  // Ten characters are "$GPRMC," and three digits of the time, too little to decode but enough to
  // fix the arrival.
  ASSERT_TRUE(receiver.Send(rmc.substr(0, 10)));
  // The rest of the sentence comes well after its first byte, as it does
  // on a slow line.
  std::this_thread::sleep_for(300ms);
  // Taken before the rest is sent, so a stamp made from any later byte could not be earlier than
  // this.
  system_clock::time_point restSent = system_clock::now();
  ASSERT_TRUE(receiver.Send(rmc.substr(10) + "\r\n"));

  std::optional<Datagram> sample;
  for (auto deadline = steady_clock::now() + 10s; !sample && steady_clock::now() < deadline;) {
    // The sentence may be cut only when more input follows, so a filler goes out on each round, up
    // to ten seconds in all.
    ASSERT_TRUE(receiver.Send("$GPTXT,01\r\n"));  // lets the sentence be cut
    sample = listener.Next(100ms);
  }
  ASSERT_TRUE(sample);
  system_clock::time_point stamped = UnixTime(sample->seconds, sample->microseconds);
  // The sample holds whole microseconds while the clock may tick finer, so the stamp can fall just
  // under the time noted before sending.
  EXPECT_GE(stamped, before - 1us);
  EXPECT_LT(stamped, restSent);
  // Recomputed from the sample's own stamp, since the exact arrival is unknown. The sentence's
  // fraction is .00, so GPS time is the whole second.
  EXPECT_NEAR(sample->offset,
              static_cast<double>(second - sample->seconds) - sample->microseconds / 1e6, 1e-6);
}

}  // namespace
}  // namespace zeltrano
