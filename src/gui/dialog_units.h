#pragma once
// Dialog units: the window's layout is given in units of the dialog font, a
// quarter of its average character width across and an eighth of its
// character height down, so that the layout keeps its proportions whatever
// the font and the screen's resolution.

#include <QFont>
#include <QRect>

namespace brevant {

// round(value * numerator / denominator), halves away from zero.
int MulDivRound(int value, int numerator, int denominator);

class DialogUnits {
 public:
  // Base units in pixels: average character width and character height.
  DialogUnits(int baseX, int baseY) : baseX_(baseX), baseY_(baseY) {}

  // Measures the font: the average width of the 52 Latin letters, rounded
  // to whole pixels, and the font's height.
  static DialogUnits FromFont(const QFont& font);

  int BaseX() const { return baseX_; }
  int BaseY() const { return baseY_; }
  int ToPixelsX(int du) const { return MulDivRound(du, baseX_, 4); }
  int ToPixelsY(int du) const { return MulDivRound(du, baseY_, 8); }
  QRect ToPixels(int x, int y, int w, int h) const {
    return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(w), ToPixelsY(h));
  }

 private:
  int baseX_;
  int baseY_;
};

// The dialog font: an 8-point sans-serif face, the closest available to the
// classic dialog face.
QFont DialogFont();

}  // namespace brevant
