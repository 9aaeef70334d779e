/*
 * Measures the dialog font and scales dialog units to whole pixels.
 */
#include "gui/dialog_units.h"

#include <QFontMetrics>
#include <QStringList>

namespace brevant {

int MulDivRound(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  // Integer division truncates toward zero, so half the denominator is added with the product's
  // sign: 5 * 6 / 4 gives (30 + 2) / 4 = 8, and -5 gives -8. The denominator must be positive.
  const long long q =
      product >= 0 ? (product + half) / denominator : (product - half) / denominator;
  return static_cast<int>(q);
}

DialogUnits DialogUnits::FromFont(const QFont& font) {
  const QFontMetrics fm(font);
  const int width52 =
      fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Average over 52 letters, rounded to a whole pixel.
  const int baseX = (width52 / 26 + 1) / 2;
  // A font that measures as zero still gives a base of 1, so controls keep a size.
  return DialogUnits(baseX > 0 ? baseX : 1, fm.height() > 0 ? fm.height() : 1);
}

QFont DialogFont() {
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Microsoft Sans Serif"),
                    QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                    QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(8);
  return font;
}

}  // namespace brevant
