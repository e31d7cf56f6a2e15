// Cuts arbitrary chunks into lines and checks that no byte is lost, added
// or reordered, and that a framing pass leaves no more than the overflow
// length pending.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serial/line_framer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zeltrano::LineFramer;
  FuzzedDataProvider input(data, size);
  LineFramer framer;
  std::string appended;   // what the framer was given, each chunk up to its zero byte
  std::string delivered;  // what it handed out
  while (input.remaining_bytes() > 0) {
    size_t length = input.ConsumeIntegralInRange<size_t>(0, 2 * LineFramer::kOverflowLength);
    bool frame = input.ConsumeBool();
    std::string chunk = input.ConsumeBytesAsString(length);
    framer.Append(chunk);
    appended += chunk.substr(0, chunk.find('\0'));
    if (frame) {
      framer.Frame([&](const std::string& text) {
        if (text.empty()) std::abort();
        delivered += text;
      });
      if (framer.pending().size() > LineFramer::kOverflowLength) std::abort();
    }
    if (delivered + framer.pending() != appended) std::abort();
  }
  return 0;
}
