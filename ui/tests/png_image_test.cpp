/*
 * Checks the PNG encoder from its checksums up to whole images. Known values and a plain reference
 * sum test Crc32 and Adler32; the chunk test then relies on Crc32 while it walks an encoded file.
 * Whole images are compared with exact bytes or read back through Qt's decoder, and sizes that do
 * not fit the pixel data must give an empty string.
 */
#include "ui/png_image.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeltrano {
namespace {

// A view without a copy: the text must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint32_t BigEndianAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // The cast matters where char is signed: a byte such as 0x90 would otherwise be sign-extended
  // and set all the higher bits of the value.
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// Pixels that differ in every channel from their neighbours and rows.
std::vector<uint8_t> Pattern(uint32_t width, uint32_t height, size_t channels) {
  std::vector<uint8_t> pixels(width * height * channels);
  // The i / 251 term keeps the values from repeating every 256 bytes: byte 0 is 0, but byte 256 is
  // (1792 + 1) & 0xFF = 1. A shifted or swapped row is therefore noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return pixels;
}

TEST(PngChecksumTest, MatchTheFormatsCheckValues) {
  struct Case {
    std::string_view input;
    uint32_t crc;
    uint32_t adler;
  };
  // Empty input shows the start values, 0 for the CRC and 1 for Adler. The CRC of "IEND" is also
  // the one that ends a PNG file, since that chunk has no data.
  const Case cases[] = {
      {"", 0x00000000u, 0x00000001u},
      {"123456789", 0xCBF43926u, 0x091E01DEu},
      {"Wikipedia", 0xADAAC02Eu, 0x11E60398u},
      {"IEND", 0xAE426082u, 0x02D70121u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    EXPECT_EQ(Crc32(Bytes(c.input)), c.crc);
    EXPECT_EQ(Adler32(Bytes(c.input)), c.adler);
  }
}

TEST(PngChecksumTest, AdlerSumsWrapAtTheirModulus) {
  // 5552 bytes of 0xFF pass the modulus of both sums many times over.
  std::vector<uint8_t> bytes(5552, 0xFF);
  // 64 bits hold both sums unreduced, so one modulus at the end is enough: a reaches 1 + 5552 *
  // 255 = 1415761, which leaves 39820.
  uint64_t a = 1, b = 0;
  for (uint8_t byte : bytes) {
    a += byte;
    b += a;
  }
  EXPECT_EQ(Adler32(bytes), static_cast<uint32_t>(((b % 65521) << 16) | (a % 65521)));
}

// A 1 x 1 red pixel, byte by byte: signature, IHDR, IDAT with one stored
// block, IEND.
TEST(PngImageTest, OnePixelImageHasTheExactBytes) {
  const uint8_t red[] = {0xFF, 0x00, 0x00};
  const std::string png = EncodePng(1, 1, PngPixels::kRgb, red);
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // end. The 27 bytes of IDAT are 12 of chunk frame, 2 of zlib header, 5 of block header (final,
  // length 4 and its complement), 4 of data (filter byte 0 and the pixel) and 4 of Adler sum. For
  // the data 00 FF 00 00 that sum is a = 256 and b = 1 + 256 + 256 + 256 = 769, thus 03 01 01 00.
  const std::string expected(
      "\x89PNG\r\n\x1A\n"
      "\x00\x00\x00\x0DIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00\x90\x77\x53\xDE"
      "\x00\x00\x00\x0FIDAT\x78\x01\x01\x04\x00\xFB\xFF\x00\xFF\x00\x00\x03\x01\x01\x00"
      "\x8D\x1D\xE5\x82"
      "\x00\x00\x00\x00IEND\xAE\x42\x60\x82",
      8 + 25 + 27 + 12);
  EXPECT_EQ(png, expected);
}

TEST(PngImageTest, ChunksCarryTheirCrcs) {
  const std::vector<uint8_t> pixels = Pattern(9, 4, 4);
  const std::string png = EncodePng(9, 4, PngPixels::kRgba, pixels);
  ASSERT_GE(png.size(), 8u);
  std::vector<std::string> types;
  size_t offset = 8;
  // A chunk takes 12 bytes besides its data: length, type and CRC, 4 each.
  while (offset + 12 <= png.size()) {
    const uint32_t length = BigEndianAt(png, offset);
    ASSERT_LE(offset + 12 + length, png.size());
    types.push_back(png.substr(offset + 4, 4));
    // The CRC covers type and data but not the length field, hence 4 + length bytes from the type
    // on.
    EXPECT_EQ(BigEndianAt(png, offset + 8 + length),
              Crc32(Bytes(std::string_view(png).substr(offset + 4, 4 + length))))
        << types.back();
    offset += 12 + length;
  }
  // Nothing may follow the last chunk.
  EXPECT_EQ(offset, png.size());
  EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(BigEndianAt(png, 16), 9u);  // width
  EXPECT_EQ(BigEndianAt(png, 20), 4u);  // height
  EXPECT_EQ(png[24], '\x08');
  EXPECT_EQ(png[25], '\x06');  // RGBA
}

// A PNG decoder of its own reads the images back pixel for pixel, from a
// single row up to images whose data need several stored blocks.
TEST(PngImageTest, DecodesBackToTheSamePixels) {
  struct Case {
    uint32_t width;
    uint32_t height;
    PngPixels layout;
  };
  // A stored block holds at most 65535 bytes, and each row adds a filter byte: 300 x 80 gives 80 *
  // 901 = 72080. The row of 21845 pixels gives 65536, one byte too many for a single block.
  const Case cases[] = {
      {1, 1, PngPixels::kRgb},       {7, 1, PngPixels::kRgba},
      {3, 5, PngPixels::kRgb},       {300, 80, PngPixels::kRgb},   // 72080 bytes: two blocks
      {600, 190, PngPixels::kRgba},  // 456190 bytes: seven blocks
      {21845, 1, PngPixels::kRgb},   // a row of exactly 65536 bytes with its filter byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const size_t channels = c.layout == PngPixels::kRgba ? 4 : 3;
    const std::vector<uint8_t> pixels = Pattern(c.width, c.height, channels);
    const std::string png = EncodePng(c.width, c.height, c.layout, pixels);
    QImage image;
    ASSERT_TRUE(image.loadFromData(QByteArray(png.data(), static_cast<qsizetype>(png.size())), "PNG"));
    ASSERT_EQ(image.width(), static_cast<int>(c.width));
    ASSERT_EQ(image.height(), static_cast<int>(c.height));
    image = image.convertToFormat(c.layout == PngPixels::kRgba ? QImage::Format_RGBA8888
                                                               : QImage::Format_RGB888);
    size_t mismatches = 0;
    for (uint32_t y = 0; y < c.height; ++y) {
      // Qt pads its rows to a multiple of 4 bytes, so a 3-pixel RGB row of 9 bytes takes 12; the
      // rows must be fetched one by one.
      const uint8_t* row = image.constScanLine(static_cast<int>(y));
      for (size_t x = 0; x < c.width * channels; ++x) {
        if (row[x] != pixels[y * c.width * channels + x]) ++mismatches;
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(PngImageTest, RefusesSizesThatDoNotMatchThePixels) {
  const std::vector<uint8_t> twelve(12);
  struct Case {
    uint32_t width;
    uint32_t height;
    PngPixels layout;
    size_t bytes;
  };
  // The byte counts lie just beside the needed size, 12 for 2 x 2 RGB. An empty side is refused
  // even though 0 bytes match its product.
  const Case cases[] = {
      {0, 4, PngPixels::kRgb, 0},   {4, 0, PngPixels::kRgb, 0},   {2, 2, PngPixels::kRgb, 11},
      {2, 2, PngPixels::kRgb, 13},  {2, 2, PngPixels::kRgba, 12}, {3, 1, PngPixels::kRgba, 12 - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " from " << c.bytes);
    std::vector<uint8_t> pixels(c.bytes);
    EXPECT_EQ(EncodePng(c.width, c.height, c.layout, pixels), "");
  }
  EXPECT_NE(EncodePng(2, 2, PngPixels::kRgb, twelve), "");
  EXPECT_NE(EncodePng(3, 1, PngPixels::kRgba, twelve), "");
}

}  // namespace
}  // namespace zeltrano
