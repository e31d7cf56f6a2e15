/*
 * Integer arithmetic that turns a font's measures into base units and dialog units into pixels.
 */
#include "ui/dialog_units.h"

#include <cstdint>

namespace zeltrano {
namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  // 64 bits keep the product from overflowing; 7 units at base 6 over 4 give (42 + 2) / 4 = 11,
  // and -7 units give -11.
  int64_t product = static_cast<int64_t>(a) * b;
  int64_t half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

}  // namespace

DialogBaseUnits DialogBaseUnitsFromFont(int lettersExtent, int fontHeight) {
  // An extent of 338 gives 338 / 26 = 13, twice the average, then (13 + 1) / 2 = 7 for 6.5.
  return {(lettersExtent / 26 + 1) / 2, fontHeight};
}

int HorizontalDialogUnitsToPixels(DialogBaseUnits base, int units) {
  return MulDiv(units, base.x, 4);
}

int VerticalDialogUnitsToPixels(DialogBaseUnits base, int units) {
  return MulDiv(units, base.y, 8);
}

PixelRect MapDialogRect(DialogBaseUnits base, int x, int y, int width, int height) {
  return {HorizontalDialogUnitsToPixels(base, x), VerticalDialogUnitsToPixels(base, y),
          HorizontalDialogUnitsToPixels(base, width), VerticalDialogUnitsToPixels(base, height)};
}

}  // namespace zeltrano
