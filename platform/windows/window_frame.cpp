/*
 * Packs window requests and replies into flat packets and unpacks them, with each number at a
 * fixed byte offset. An encoder and its decoder share these offsets, so both must change together.
 * The decoders check a packet before they build a result from it and return nothing for one that
 * fails.
 */
#include "platform/windows/window_frame.h"

#include <array>
#include <cstring>

namespace zeltrano {
namespace {

constexpr uint32_t kRequestMarker = 0x4D574C5A;  // "ZLWM"
constexpr uint32_t kReplyMarker = 0x524C575A;    // "ZWLR"
constexpr uint32_t kPostedFlag = 1;

template <typename T>
void Put(uint8_t* out, T value) {
  // Copied as bytes, since `out` need not be aligned for T.
  std::memcpy(out, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* in) {
  T value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

}  // namespace

std::array<uint8_t, kWindowRequestHeaderSize> EncodeWindowRequestHeader(const WindowRequest& request) {
  std::array<uint8_t, kWindowRequestHeaderSize> header{};
  uint8_t* out = header.data();
  Put<uint32_t>(out + 0, kRequestMarker);
  Put<uint32_t>(out + 4, request.posted ? kPostedFlag : 0);
  Put<uint32_t>(out + 8, request.message);
  // Counts only the data bytes that follow the header: 5 of them make a packet of 48 + 5 = 53.
  Put<uint32_t>(out + 12, static_cast<uint32_t>(request.data.size()));
  Put<uint64_t>(out + 16, request.target);
  Put<uint64_t>(out + 24, request.wParam);
  Put<int64_t>(out + 32, request.lParam);
  Put<uint64_t>(out + 40, request.dataKind);
  return header;
}

std::optional<WindowRequest> DecodeWindowRequest(std::span<const uint8_t> packet) {
  // Must come first, as the reads below reach up to byte 47.
  if (packet.size() < kWindowRequestHeaderSize) return std::nullopt;
  const uint8_t* in = packet.data();
  if (Get<uint32_t>(in + 0) != kRequestMarker) return std::nullopt;
  uint32_t flags = Get<uint32_t>(in + 4);
  // An unknown flag bit refuses the whole packet rather than being ignored.
  if ((flags & ~kPostedFlag) != 0) return std::nullopt;
  uint32_t dataSize = Get<uint32_t>(in + 12);
  if (dataSize > WindowSystem::kMaxCopyDataBytes) return std::nullopt;
  // An exact match refuses both cut packets and trailing bytes, and keeps the copy of the data
  // within the packet.
  if (packet.size() != kWindowRequestHeaderSize + dataSize) return std::nullopt;
  WindowRequest request;
  request.posted = (flags & kPostedFlag) != 0;
  request.message = Get<uint32_t>(in + 8);
  request.target = Get<uint64_t>(in + 16);
  request.wParam = Get<uint64_t>(in + 24);
  request.lParam = Get<int64_t>(in + 32);
  request.dataKind = Get<uint64_t>(in + 40);
  request.data.assign(in + kWindowRequestHeaderSize, in + packet.size());
  return request;
}

std::array<uint8_t, kWindowReplySize> EncodeWindowReply(const WindowReply& reply) {
  std::array<uint8_t, kWindowReplySize> packet{};
  Put<uint32_t>(packet.data() + 0, kReplyMarker);
  Put<uint32_t>(packet.data() + 4, reply.error);
  Put<int64_t>(packet.data() + 8, reply.result);
  return packet;
}

std::optional<WindowReply> DecodeWindowReply(std::span<const uint8_t> packet) {
  if (packet.size() != kWindowReplySize) return std::nullopt;
  // Only size and marker are checked; error and result pass through with any value.
  if (Get<uint32_t>(packet.data()) != kReplyMarker) return std::nullopt;
  WindowReply reply;
  reply.error = Get<uint32_t>(packet.data() + 4);
  reply.result = Get<int64_t>(packet.data() + 8);
  return reply;
}

}  // namespace zeltrano
