#include "gui/status_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace brevant {

QFont StatusFont() {
  constexpr int kCellHeight = 25;
  QFont font;
  font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                    QStringLiteral("Arimo"), QStringLiteral("Helvetica"),
                    QStringLiteral("DejaVu Sans")});
  font.setStyleHint(QFont::SansSerif);
  font.setWeight(QFont::Thin);
  // A pixel size sets the em height; the cell (ascent plus descent) is
  // taller. Take the largest em height whose cell fits in 25 pixels.
  int pixelSize = kCellHeight;
  // When no size fits, the loop ends at 1 without having measured it, and that size is set below.
  for (; pixelSize > 1; --pixelSize) {
    font.setPixelSize(pixelSize);
    if (QFontMetrics(font).height() <= kCellHeight) break;
  }
  font.setPixelSize(pixelSize);
  return font;
}

StatusLabel::StatusLabel(QWidget* parent) : QLabel(parent) {}

QColor StatusLabel::ColorFor(StatusColor color) {
  switch (color) {
    case StatusColor::kRed:
      return QColor(kStatusRed);
    case StatusColor::kGreen:
      return QColor(kStatusGreen);
    case StatusColor::kDefault:
      break;
  }
  return QColor();
}

void StatusLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawFrame(&painter);
  QPalette pal = palette();
  const QColor color = ColorFor(color_);
  if (color.isValid()) {
    pal.setColor(QPalette::Active, QPalette::WindowText, color);
    pal.setColor(QPalette::Inactive, QPalette::WindowText, color);
  }
  int flags = QStyle::visualAlignment(layoutDirection(), alignment());
  if (wordWrap()) flags |= Qt::TextWordWrap;
  style()->drawItemText(&painter, contentsRect(), flags, pal, isEnabled(), text(),
                        foregroundRole());
}

}  // namespace brevant
