/*
 * Builds a PNG in memory without a compressor. EncodePng checks the size, puts a filter byte
 * before each row, wraps the result in stored deflate blocks inside a zlib stream, and frames
 * header, data and end mark as chunks. Two checksums over different bytes are involved: Adler-32
 * covers the unwrapped rows, CRC-32 each finished chunk.
 */
#include "ui/png_image.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zeltrano {
namespace {

// Stored deflate blocks hold at most this many bytes each.
constexpr size_t kStoredBlockLimit = 65535;

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step for each bit of the index, lowest first. For n = 128, seven shifts leave 1 and the
    // eighth step turns it into 0xEDB88320, which is table[128].
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

uint32_t UpdateCrc(uint32_t crc, std::span<const uint8_t> bytes) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  for (uint8_t byte : bytes) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
  return crc;
}

void PutBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The span borrows the string's storage, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Length, type, data and the CRC over type and data.
void PutChunk(std::string& out, const char (&type)[5], const std::string& data) {
  // The length counts the data alone, while the CRC below also covers the four type letters; so
  // IEND has length 0 but still a CRC over its type.
  PutBigEndian(out, static_cast<uint32_t>(data.size()));
  std::string typed(type, 4);
  typed += data;
  out += typed;
  PutBigEndian(out, Crc32(Bytes(typed)));
}

}  // namespace

// The register starts with all bits set and is inverted at the end; UpdateCrc does neither. Empty
// input gives 0.
uint32_t Crc32(std::span<const uint8_t> bytes) { return UpdateCrc(0xFFFFFFFFu, bytes) ^ 0xFFFFFFFFu; }

uint32_t Adler32(std::span<const uint8_t> bytes) {
  constexpr uint32_t kModulus = 65521;
  uint32_t a = 1;
  uint32_t b = 0;
  for (uint8_t byte : bytes) {
    // Reducing at each byte keeps both sums below 65521, so each fits its 16-bit half of the
    // result. The single byte 97 gives a = b = 98, hence 0x00620062; empty input gives 1.
    a = (a + byte) % kModulus;
    b = (b + a) % kModulus;
  }
  return (b << 16) | a;
}

std::string EncodePng(uint32_t width, uint32_t height, PngPixels layout,
                      std::span<const uint8_t> pixels) {
  const size_t channels = layout == PngPixels::kRgba ? 4 : 3;
  // Rows are at most 2^31 - 1 pixels in each direction.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return {};
  const size_t rowBytes = width * channels;
  // The quotient checks the rows without multiplying by the height, the remainder catches a
  // partial row. For 2 x 2 in kRgb a row has 6 bytes: 12 bytes pass, 13 also give quotient 2 but
  // leave 1 and are refused.
  if (pixels.size() / rowBytes != height || pixels.size() % rowBytes != 0) return {};

  std::string raw;
  raw.reserve((rowBytes + 1) * height);
  for (uint32_t row = 0; row < height; ++row) {
    raw.push_back('\0');  // filter type None
    auto begin = pixels.begin() + static_cast<ptrdiff_t>(row * rowBytes);
    raw.append(begin, begin + static_cast<ptrdiff_t>(rowBytes));
  }

  // zlib header: deflate with a 32K window, no dictionary, check bits.
  std::string zlib = {'\x78', '\x01'};
  size_t offset = 0;
  do {
    // 70000 raw bytes become blocks of 65535 and 4465, and only the second is marked last.
    const size_t length = std::min(kStoredBlockLimit, raw.size() - offset);
    const bool last = offset + length == raw.size();
    zlib.push_back(last ? '\x01' : '\x00');  // BFINAL, BTYPE 00 (stored)
    zlib.push_back(static_cast<char>(length & 0xFF));
    zlib.push_back(static_cast<char>(length >> 8));
    // The length is followed by its complement, both low byte first: 4465 is 0x1171, written 71 11
    // and then 8E EE.
    zlib.push_back(static_cast<char>(~length & 0xFF));
    zlib.push_back(static_cast<char>((~length >> 8) & 0xFF));
    zlib.append(raw, offset, length);
    offset += length;
  } while (offset < raw.size());
  PutBigEndian(zlib, Adler32(Bytes(raw)));

  std::string header;
  PutBigEndian(header, width);
  PutBigEndian(header, height);
  header.push_back('\x08');                                // bit depth
  header.push_back(layout == PngPixels::kRgba ? '\x06' : '\x02');  // colour type
  header.append(3, '\0');  // deflate, adaptive filtering, no interlace

  std::string png = "\x89PNG\r\n\x1A\n";
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace zeltrano
