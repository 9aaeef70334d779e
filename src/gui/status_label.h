#pragma once
// The status line: a left-aligned label in a large font whose text colour
// follows a colour state (1 red, 2 green, anything else the default colour).
// The state is only stored; it shows the next time the label paints, which a
// new text causes at once.

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QRgb>
#include <atomic>

namespace brevant {

inline constexpr QRgb kStatusRed = qRgb(255, 0, 0);
inline constexpr QRgb kStatusGreen = qRgb(73, 200, 73);

// Arial (or the closest face), thin, with a character cell of 25 pixels.
QFont StatusFont();

class StatusLabel : public QLabel {
  Q_OBJECT

 public:
  explicit StatusLabel(QWidget* parent = nullptr);

  // Stores the colour state; any thread. Schedules no repaint.
  void SetColorState(int state) { colorState_.store(state, std::memory_order_relaxed); }
  int ColorState() const { return colorState_.load(std::memory_order_relaxed); }

  // The colour a state paints with; invalid for the default colour.
  static QColor ColorFor(int state);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::atomic<int> colorState_{0};
};

}  // namespace brevant
