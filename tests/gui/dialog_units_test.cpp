/*
 * Checks the conversion from dialog units to pixels, from the rounding helper up to whole
 * rectangles and base units measured from a font.
 */
#include "gui/dialog_units.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace brevant {
namespace {

TEST(DialogUnitsTest, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    int value, numerator, denominator, expected;
  };
  const Case cases[] = {
      {399, 6, 4, 599},   // 598.5
      {174, 13, 8, 283},  // 282.75
      {75, 6, 4, 113},    // 112.5
      {15, 13, 8, 24},    // 24.375
      {1, 6, 4, 2},       // 1.5
      {-3, 6, 4, -5},     // -4.5
      {0, 7, 4, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MulDivRound(c.value, c.numerator, c.denominator), c.expected)
        << c.value << "*" << c.numerator << "/" << c.denominator;
  }
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. So x is 205 * 6 / 4 = 307.5, giving 308, and the height is 15 * 13 / 8 = 24.375, giving
// 24.
TEST(DialogUnitsTest, ClassicDialogFontGivesTheClassicPixelLayout) {
  // An 8-point dialog font at 96 dots per inch: 6 x 13 pixel base units.
  const DialogUnits units(6, 13);
  EXPECT_EQ(units.ToPixelsX(399), 599);
  EXPECT_EQ(units.ToPixelsY(174), 283);
  EXPECT_EQ(units.ToPixels(205, 19, 75, 15), QRect(308, 31, 113, 24));
}

TEST(DialogUnitsTest, BaseUnitsFollowTheFontSize) {
  QFont small = DialogFont();
  QFont large = DialogFont();
  large.setPointSize(small.pointSize() * 2);
  const DialogUnits a = DialogUnits::FromFont(small);
  const DialogUnits b = DialogUnits::FromFont(large);
  EXPECT_GT(a.BaseX(), 2);
  EXPECT_GT(a.BaseY(), 6);
  // Base units are whole pixels, so doubling one also doubles its rounding error; hence the
  // margin.
  EXPECT_LE(std::abs(2 * a.BaseX() - b.BaseX()), 2);
  EXPECT_LE(std::abs(2 * a.BaseY() - b.BaseY()), 2);
}

}  // namespace
}  // namespace brevant
