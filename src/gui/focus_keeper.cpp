#include "gui/focus_keeper.h"

namespace brevant {

void FocusKeeper::SetEnabled(QWidget* control, bool enable) {
  if (control == nullptr) return;
  if (!enable) {
    QWidget* focus = window_.focusWidget();
    const bool hadFocus = focus != nullptr && (focus == control || control->isAncestorOf(focus));
    control->setEnabled(false);
    if (hadFocus) {
      // A control that only held the focus on behalf of a parked one passes
      // it on; the parked control still gets it back.
      if (parked_.isNull() || movedTo_ != control) parked_ = control;
      movedTo_ = window_.focusWidget();
    }
    return;
  }
  control->setEnabled(true);
  if (parked_ == control) {
    // Still where Qt put it: the operator has not moved the focus.
    if (window_.focusWidget() == movedTo_.data()) control->setFocus(Qt::OtherFocusReason);
    parked_.clear();
    movedTo_.clear();
  }
}

}  // namespace brevant
