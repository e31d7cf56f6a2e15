/*
 * Calls AnswerGpsRequest directly, with a fake window system and a fake host in place of real
 * windows and processes. A request first has its client window tested, then the location is
 * fetched, sent to the client as WM_COPYDATA, and the client's answer decides between the status
 * and 0 as the result. The tests read the messages recorded in windows_ and the texts in host_.log
 * to see how far a request got.
 */
#include "ui/gps_request.h"

#include <gtest/gtest.h>

#include "platform/windows/testing/fake_window_system.h"
#include "ui/tests/fake_status_window_host.h"

namespace zeltrano {
namespace {

using testing::FakeStatusWindowHost;
using testing::FakeWindowSystem;

// Arbitrary but distinct handles, so that a mix-up of sender and receiver shows.
constexpr WindowHandle kStatusWindow = 777;
constexpr WindowHandle kClient = 4242;

class GpsRequestTest : public ::testing::Test {
 protected:
  // Starts each test with a live client, status 1 and an open log; the tests change only what they
  // are about.
  GpsRequestTest() {
    windows_.client = kClient;
    host_.status = 1;
    host_.location.longitude = 11.5;
    host_.location.fixCount = 9;
    host_.logOpen = true;
  }

  LResult Request(WParam wParam, LParam lParam = 0) {
    return AnswerGpsRequest(windows_, kStatusWindow, host_, wParam, lParam);
  }

  FakeWindowSystem windows_;
  FakeStatusWindowHost host_;
};

TEST_F(GpsRequestTest, AcknowledgedReplyGivesTheStatusAndLogsFourTexts) {
  EXPECT_EQ(Request(kClient, 17), 1);

  ASSERT_EQ(windows_.sent.size(), 1u);
  const auto& reply = windows_.sent[0];
  EXPECT_EQ(reply.window, kClient);
  EXPECT_EQ(reply.message, kWmCopyData);
  EXPECT_EQ(reply.wParam, kStatusWindow);
  EXPECT_EQ(reply.dataKind, 45054u);
  EXPECT_EQ(reply.timeout, kGpsReplyTimeout);
  const LocationWire expected = PackLocationRecord(host_.location, 0);
  EXPECT_EQ(reply.data, std::vector<uint8_t>(expected.begin(), expected.end()));

  EXPECT_EQ(host_.log, (std::vector<std::string>{
                           "\r\nOnGpsRequest: wParam = 4242, isWnd = 1, lParam = 17",
                           "\r\nOnGpsRequest: Before GetLocation",
                           "\r\nOnGpsRequest: Before Send WM_COPYDATA dwData = 45054",
                           "\r\nOnGpsRequest: SendMessage Status = 1",
                       }));
}

TEST_F(GpsRequestTest, RecordGoesOutWithZeroTrailerAndUnwrittenFieldsZero) {
  // What GetLocation leaves unwritten (the GPS time while it is invalid)
  // arrives as zeros, and the status travels only as the result.
  host_.status = 3;
  // Bytes 64 to 79 of the record hold this time.
  host_.location.gpsTime = SystemTime{};
  EXPECT_EQ(Request(kClient), 3);
  ASSERT_EQ(windows_.sent.size(), 1u);
  const std::vector<uint8_t>& data = windows_.sent[0].data;
  ASSERT_EQ(data.size(), 88u);
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 64, data.begin() + 80), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 84, data.end()), std::vector<uint8_t>(4, 0));
  // The longitude 11.5 is 0x4027000000000000 as a double, sent with its low byte first.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0x27, 0x40}));
}

TEST_F(GpsRequestTest, ClientThatDoesNotAcknowledgeGetsZero) {
  // Only a result of exactly 45054 acknowledges. In the third case the number sits in the upper 32
  // bits, so the whole 64-bit value differs and counts as a refusal.
  const struct {
    const char* what;
    bool answers;
    LResult answer;
  } cases[] = {
      {"answers 1", true, 1},
      {"answers 0, as the default procedure does", true, 0},
      {"answers 45054 in the upper half", true, LResult{45054} << 32},
      {"no answer in time, or gone", false, 0},
  };
  for (const auto& c : cases) {
    windows_.answers = c.answers;
    windows_.answer = c.answer;
    host_.log.clear();
    windows_.sent.clear();
    EXPECT_EQ(Request(kClient), 0) << c.what;
    // The record still goes out once; the 0 reports the missing acknowledgement, and there is no
    // second try.
    EXPECT_EQ(windows_.sent.size(), 1u) << c.what;
    ASSERT_EQ(host_.log.size(), 4u) << c.what;
    EXPECT_EQ(host_.log[3], "\r\nOnGpsRequest: SendMessage Status = 0") << c.what;
  }
}

TEST_F(GpsRequestTest, NoWindowInWParamMeansNoReplyAndOneLogText) {
  // Both parameters are logged as unsigned 64-bit numbers, so an lParam of -1 appears as
  // 18446744073709551615.
  const struct {
    WParam wParam;
    LParam lParam;
    std::string logText;
  } cases[] = {
      {0, 0, "\r\nOnGpsRequest: wParam = 0, isWnd = 0, lParam = 0"},
      {kClient + 1, -1, "\r\nOnGpsRequest: wParam = 4243, isWnd = 0, lParam = 18446744073709551615"},
      {~WParam{0}, 5, "\r\nOnGpsRequest: wParam = 18446744073709551615, isWnd = 0, lParam = 5"},
  };
  for (const auto& c : cases) {
    host_.log.clear();
    EXPECT_EQ(Request(c.wParam, c.lParam), 0);
    EXPECT_EQ(host_.log, std::vector<std::string>{c.logText});
    EXPECT_TRUE(windows_.sent.empty());
    // The window test comes before the location is fetched, so a request without a client costs no
    // lookup.
    EXPECT_EQ(host_.locationCalls, 0);
  }
}

TEST_F(GpsRequestTest, ClosedLogIsNeitherAskedTwiceNorWritten) {
  host_.logOpen = false;
  EXPECT_EQ(Request(kClient), 1);
  EXPECT_TRUE(host_.log.empty());
  // The first log text includes an isWnd value; with the log closed no further query is made for
  // it.
  EXPECT_EQ(windows_.isWindowCalls, 1);  // only the test of step 2
  EXPECT_EQ(windows_.sent.size(), 1u);
}

}  // namespace
}  // namespace zeltrano
