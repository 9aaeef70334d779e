#include "gui/qt_window_wake.h"

#include <QMetaObject>

namespace brevant {

bool QtWindowWake::Post() {
  return QMetaObject::invokeMethod(
      &context_, [this] { drain_(); }, Qt::QueuedConnection);
}

}  // namespace brevant
