#pragma once
// The status line: a left-aligned label in a large font whose text colour
// follows the colour it is given (red, green, or the default colour). The
// colour is only stored; it shows the next time the label paints, which a
// new text causes at once.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRgb>

#include "window/status_color.h"

namespace brevant {

inline constexpr QRgb kStatusRed = qRgb(255, 0, 0);
inline constexpr QRgb kStatusGreen = qRgb(73, 200, 73);

// Arial (or the closest face), thin, with a character cell of 25 pixels.
QFont StatusFont();

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  explicit StatusLabel(QWidget* parent = nullptr);

  // Stores the colour; schedules no repaint.
  void SetColor(StatusColor color) { color_ = color; }
  StatusColor Color() const { return color_; }

  // The colour the text paints with; invalid for the default colour.
  static QColor ColorFor(StatusColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  StatusColor color_ = StatusColor::kDefault;
};

}  // namespace brevant
