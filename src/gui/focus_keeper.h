#pragma once
// Keeps the keyboard focus where a dialog manager keeps it while controls
// are disabled and enabled again.
//
// Qt moves the focus away from a control that is disabled (to the next one
// in the tab order, or nowhere) and leaves it there when the control is
// enabled again. The operator's keyboard path through the window relies on
// the focus staying with its button instead: Enter on Open port, which
// disables the button while the port opens, must leave the focus on it so
// that Tab then reaches SW Connect. So a control that had the focus when it
// was disabled gets it back when it is enabled again, unless the operator
// moved the focus meanwhile.

#include <QPointer>
#include <QWidget>

namespace brevant {

class FocusKeeper {
 public:
  // `window` is the top-level widget whose controls are switched.
  explicit FocusKeeper(QWidget& window) : window_(window) {}

  // Enables or disables `control`, keeping the focus as described above.
  void SetEnabled(QWidget* control, bool enable);

 private:
  QWidget& window_;
  QPointer<QWidget> parked_;   // had the focus when it was disabled
  QPointer<QWidget> movedTo_;  // where Qt put the focus then; null: nowhere
};

}  // namespace brevant
