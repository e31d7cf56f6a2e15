// Decodes arbitrary window packets; whatever is accepted must encode back
// to the very same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

#include "platform/windows/window_frame.h"

// Tries the same bytes as a request and, independently, as a reply, so an input may go through
// both checks, one or neither; rejected bytes are simply passed over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeltrano;
  std::span<const uint8_t> packet(data, size);

  if (std::optional<WindowRequest> request = DecodeWindowRequest(packet)) {
    auto header = EncodeWindowRequestHeader(*request);
    // The sizes must agree first: the comparisons below read the header's and then the data's
    // length from the input without a bound of their own.
    if (request->data.size() + header.size() != size) std::abort();
    if (!std::equal(header.begin(), header.end(), data)) std::abort();
    if (!std::equal(request->data.begin(), request->data.end(), data + header.size())) std::abort();
  }

  if (std::optional<WindowReply> reply = DecodeWindowReply(packet)) {
    auto encoded = EncodeWindowReply(*reply);
    if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) std::abort();
  }
  return 0;
}
