#pragma once

// Dialog units: positions and sizes in a dialog template are measured in
// fractions of the dialog font, a quarter of its average character width
// horizontally and an eighth of its height vertically, so a dialog keeps
// its proportions with any font.

namespace zeltrano {

// The letters whose extent gives the average character width.
inline constexpr char kDialogUnitLetters[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The font's base units in pixels: the average width of the 52 letters,
// rounded to the nearest pixel, and the font's height (ascent + descent).
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};
DialogBaseUnits DialogBaseUnitsFromFont(int lettersExtent, int fontHeight);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Dialog units to pixels: x * base.x / 4 and y * base.y / 8, each rounded
// to the nearest pixel, halves away from zero.
int HorizontalDialogUnitsToPixels(DialogBaseUnits base, int units);
int VerticalDialogUnitsToPixels(DialogBaseUnits base, int units);
PixelRect MapDialogRect(DialogBaseUnits base, int x, int y, int width, int height);

}  // namespace zeltrano
