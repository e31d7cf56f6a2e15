#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zeltrano {

// The pixel layouts that EncodePng takes: 8 bits a channel, red first.
enum class PngPixels { kRgb, kRgba };

// A PNG file of `width` x `height` pixels from `pixels`, the rows from top
// to bottom without padding (3 bytes a pixel for kRgb, 4 for kRgba). The
// image data are stored without compression: one zlib stream of stored
// deflate blocks, each row led by filter type 0. Empty when the size is 0
// or `pixels` does not hold exactly the image.
std::string EncodePng(uint32_t width, uint32_t height, PngPixels layout,
                      std::span<const uint8_t> pixels);

// The checksums of the format: CRC-32 (ISO 3309, as PNG's chunks carry it)
// and zlib's Adler-32.
uint32_t Crc32(std::span<const uint8_t> bytes);
uint32_t Adler32(std::span<const uint8_t> bytes);

}  // namespace zeltrano
