/*
 * Draws the logo and the application icon with QPainter, both from one chip picture over a navy to
 * teal gradient. DrawChip takes all its measures from the side it is given, so the same code
 * serves the 40 pixel chip of the logo and each icon size. PaintIcon draws on a painter the caller
 * has set up; DrawIconImage supplies one over a clear image, and MakeAppIcon collects the results.
 */
#include "gui/artwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace brevant {
namespace {

const QColor kNavy(0x1d, 0x35, 0x57);
const QColor kTeal(0x1f, 0x8a, 0x8a);
const QColor kChip(0xf2, 0xf4, 0xf7);
const QColor kPin(0xc9, 0xa2, 0x27);
const QColor kArrow(0x2e, 0xa0, 0x5a);

// The chip with its pins and the arrow, in a square of side `side` whose
// top-left corner is at `origin`.
void DrawChip(QPainter& p, QPointF origin, qreal side) {
  // With a side of 40 the body is 25.6 and the inset 7.2; pins of 0.9 times the inset, 6.48, stay
  // inside the square.
  const qreal body = side * 0.64;
  const qreal inset = (side - body) / 2;
  const QRectF chip(origin.x() + inset, origin.y() + inset, body, body);

  // Four pins on each side.
  p.setPen(Qt::NoPen);
  p.setBrush(kPin);
  const qreal pinLen = inset * 0.9;
  const qreal pinWidth = body / 10;
  for (int i = 0; i < 4; ++i) {
    // Centres the pins at 0.2, 0.4, 0.6 and 0.8 of the body's edge; half a pin's width is taken
    // off because drawRect starts at the corner.
    const qreal along = body * (0.2 + 0.2 * i) - pinWidth / 2;
    p.drawRect(QRectF(chip.left() + along, chip.top() - pinLen, pinWidth, pinLen));
    p.drawRect(QRectF(chip.left() + along, chip.bottom(), pinWidth, pinLen));
    p.drawRect(QRectF(chip.left() - pinLen, chip.top() + along, pinLen, pinWidth));
    p.drawRect(QRectF(chip.right(), chip.top() + along, pinLen, pinWidth));
  }

  p.setBrush(kChip);
  p.drawRoundedRect(chip, body * 0.08, body * 0.08);

  // The upward arrow.
  const qreal cx = chip.center().x();
  const qreal top = chip.top() + body * 0.14;
  const qreal bottom = chip.bottom() - body * 0.14;
  const qreal head = body * 0.36;
  const qreal shaft = body * 0.16;
  QPainterPath arrow;
  arrow.moveTo(cx, top);
  // The head reaches 0.18 + 0.08 = 0.26 of the body to either side of the centre, so it is 0.52
  // wide and 0.36 high.
  arrow.lineTo(cx + head / 2 + shaft / 2, top + head);
  arrow.lineTo(cx + shaft / 2, top + head);
  arrow.lineTo(cx + shaft / 2, bottom);
  arrow.lineTo(cx - shaft / 2, bottom);
  arrow.lineTo(cx - shaft / 2, top + head);
  arrow.lineTo(cx - head / 2 - shaft / 2, top + head);
  arrow.closeSubpath();
  p.setBrush(kArrow);
  p.drawPath(arrow);
}

}  // namespace

QImage DrawLogo() {
  QImage image(kLogoWidth, kLogoHeight, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and the rounded corners are never painted over.
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient gradient(0, 0, kLogoWidth, kLogoHeight);
  gradient.setColorAt(0, kNavy);
  gradient.setColorAt(1, kTeal);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(QRectF(0.5, 0.5, kLogoWidth - 1, kLogoHeight - 1), 6, 6);

  DrawChip(p, QPointF(4, 5), 40);

  QFont font;
  font.setStyleHint(QFont::SansSerif);
  font.setBold(true);
  font.setPixelSize(20);
  p.setFont(font);
  p.setPen(Qt::white);
  // The text's box starts at 46, just right of the chip's square, which ends at 4 + 40 = 44.
  p.drawText(QRectF(46, 0, 52, kLogoHeight), Qt::AlignCenter, QStringLiteral("DFU"));
  return image;
}

// Changes the painter's pen and brush and does not restore them; smooth edges are up to the
// caller.
void PaintIcon(QPainter& p, qreal size) {
  p.setPen(Qt::NoPen);
  QLinearGradient gradient(0, 0, size, size);
  gradient.setColorAt(0, kNavy);
  gradient.setColorAt(1, kTeal);
  p.setBrush(gradient);
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.18, size * 0.18);
  DrawChip(p, QPointF(0, 0), size);
}

QImage DrawIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  PaintIcon(p, size);
  return image;
}

// QPixmap needs the application object, so call this only after it has been made.
QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : kIconSizes) icon.addPixmap(QPixmap::fromImage(DrawIconImage(size)));
  return icon;
}

}  // namespace brevant
