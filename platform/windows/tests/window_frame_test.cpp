/*
 * Checks the byte form of window requests and replies by a round trip through encoder and decoder,
 * and by damaging a good packet in one way at a time. Packet joins a request's header and data
 * into one buffer, and both request tests start from it.
 */
#include "platform/windows/window_frame.h"

#include <gtest/gtest.h>

#include <functional>

namespace zeltrano {
namespace {

std::vector<uint8_t> Packet(const WindowRequest& request) {
  auto header = EncodeWindowRequestHeader(request);
  std::vector<uint8_t> packet(header.size() + request.data.size());
  std::copy(header.begin(), header.end(), packet.begin());
  std::copy(request.data.begin(), request.data.end(), packet.begin() + static_cast<long>(header.size()));
  return packet;
}

TEST(WindowFrame, RequestsSurviveTheTrip) {
  WindowRequest copy;
  copy.target = 4242;
  copy.message = kWmCopyData;
  // All 64 bits are set, so a field narrowed on the way would show.
  copy.wParam = 0xFFFFFFFFFFFFFFFFull;
  copy.dataKind = 45054;
  copy.data = {1, 2, 3, 0, 255};
  WindowRequest posted;
  posted.posted = true;
  posted.target = 7;
  posted.message = 4858;
  posted.lParam = -1;
  WindowRequest largest;
  largest.message = kWmCopyData;
  // Exactly the limit, which must still pass.
  largest.data.assign(WindowSystem::kMaxCopyDataBytes, 0xAB);

  for (const WindowRequest& request : {copy, posted, largest}) {
    std::optional<WindowRequest> decoded = DecodeWindowRequest(Packet(request));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->posted, request.posted);
    EXPECT_EQ(decoded->target, request.target);
    EXPECT_EQ(decoded->message, request.message);
    EXPECT_EQ(decoded->wParam, request.wParam);
    EXPECT_EQ(decoded->lParam, request.lParam);
    EXPECT_EQ(decoded->dataKind, request.dataKind);
    EXPECT_EQ(decoded->data, request.data);
  }
}

TEST(WindowFrame, MalformedRequestsAreRefused) {
  WindowRequest request;
  request.message = kWmCopyData;
  request.data = {1, 2, 3};
  const std::vector<uint8_t> good = Packet(request);

  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"empty", [](auto& p) { p.clear(); }},
      {"header cut short", [](auto& p) { p.resize(kWindowRequestHeaderSize - 1); }},
      {"data missing", [](auto& p) { p.pop_back(); }},
      {"data beyond the stated size", [](auto& p) { p.push_back(0); }},
      {"wrong marker", [](auto& p) { p[0] ^= 1; }},
      {"unknown flag", [](auto& p) { p[4] = 2; }},
      {"stated size above the limit", [](auto& p) { p[14] = 0x10; }},
  };
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, so no damage carries over to the next case.
    std::vector<uint8_t> packet = good;
    c.spoil(packet);
    EXPECT_FALSE(DecodeWindowRequest(packet)) << c.what;
  }
  // The untouched packet still decodes, which ties the refusals above to the damage and not to the
  // request itself.
  EXPECT_TRUE(DecodeWindowRequest(good));
}

TEST(WindowFrame, Replies) {
  // A negative result checks that the sign survives the encoding.
  auto packet = EncodeWindowReply({0, -45054});
  std::optional<WindowReply> reply = DecodeWindowReply(packet);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->error, 0u);
  EXPECT_EQ(reply->result, -45054);

  // One byte short of a whole reply is refused.
  EXPECT_FALSE(DecodeWindowReply(std::span<const uint8_t>(packet.data(), packet.size() - 1)));
  // A single flipped bit near the start is enough for a refusal.
  packet[1] ^= 1;
  EXPECT_FALSE(DecodeWindowReply(packet));
}

}  // namespace
}  // namespace zeltrano
