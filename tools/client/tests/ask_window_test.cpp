// zeltrano-client's question through the window message, against a status
// window of the test's own.

#include <gtest/gtest.h>

#include "gps/location_record.h"
#include "platform/base/testing/temporary_root.h"
#include "platform/windows/testing/window_thread.h"
#include "tools/client/ask_window.h"
#include "ui/gps_request.h"

namespace zeltrano {
namespace {

// A status window that sends a record to the asking window and then answers
// the request with `result`: the receiver's status once the client
// acknowledged, 0 when its wait for the acknowledgement failed.
struct StatusWindow {
  explicit StatusWindow(LResult result)
      : thread(kStatusWindowClass, [result](WindowHandle self, const WindowMessage& message) -> LResult {
          if (message.message != kGpsRequestMessage) return 0;
          LocationWire record{};
          record[0] = 0x5A;
          const CopyData data{kLocationDataKind, record.data(), static_cast<uint32_t>(record.size())};
          WindowSystem::Default().SendMessage(message.wParam, {kWmCopyData, self, 0, &data});
          return result;
        }) {}
  testing::WindowThread thread;
};

TEST(AskThroughWindowTest, TakesOnlyAReceiverStatusAsTheAnswer) {
  TemporaryRoot root;
  struct Case {
    LResult answered;
    bool taken;
  } cases[] = {{1, true}, {2, true}, {3, true}, {0, false}, {4, false}, {45054, false}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answered);
    StatusWindow window(c.answered);
    LocationReply reply;
    std::string error;
    EXPECT_EQ(AskThroughWindow(WindowSystem::WithoutEventLoop(), reply, error), c.taken);
    if (c.taken) {
      EXPECT_EQ(reply.status, c.answered);
      EXPECT_EQ(reply.bytes[0], 0x5A);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("answered " + std::to_string(c.answered) + " instead of a receiver status"),
                std::string::npos)
          << error;
    }
  }
}

}  // namespace
}  // namespace zeltrano
