/*
 * Checks the two steps from a font to pixels: base units from the width of 52 letters and the font
 * height, then dialog units scaled by them, with the rounding at halves.
 */
#include "ui/dialog_units.h"

#include <gtest/gtest.h>

namespace zeltrano {
namespace {

TEST(DialogUnits, BaseUnitsRoundTheAverageLetterWidth) {
  // 52 letters over 307 pixels: 5.9 each, rounded to 6.
  DialogBaseUnits base = DialogBaseUnitsFromFont(307, 13);
  EXPECT_EQ(base.x, 6);
  EXPECT_EQ(base.y, 13);
  EXPECT_EQ(DialogBaseUnitsFromFont(285, 11).x, 5);  // 5.48 each
  EXPECT_EQ(DialogBaseUnitsFromFont(286, 11).x, 6);  // 5.5 each
}

TEST(DialogUnits, MappingRoundsToTheNearestPixel) {
  // A horizontal unit is base.x / 4 and a vertical one base.y / 8, here 1.5 and 1.625 pixels.
  const DialogBaseUnits base{6, 13};
  const struct {
    int x, y, width, height;
    PixelRect pixels;
  } cases[] = {
      {0, 0, 256, 95, {0, 0, 384, 154}},      // 95 * 13 / 8 = 154.375
      {199, 17, 50, 14, {299, 28, 75, 23}},   // 298.5 rounds up, 27.625 to 28
      {20, 35, 28, 12, {30, 57, 42, 20}},     // 56.875, 19.5
      {-3, -5, 1, 1, {-5, -8, 2, 2}},         // halves away from zero
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapDialogRect(base, c.x, c.y, c.width, c.height), c.pixels)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace zeltrano
