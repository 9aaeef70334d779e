#pragma once
// Helpers for the window tests.

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

namespace brevant::test {

// Runs `handle` on every top-level widget of type T that is shown while the
// watcher lives, from the event loop once the widget is up (inside a modal
// dialog's own loop, for a dialog run with exec()).
template <class T>
class WhenShown : public QObject {
 public:
  explicit WhenShown(std::function<void(T*)> handle) : handle_(std::move(handle)) {
    qApp->installEventFilter(this);
  }
  ~WhenShown() override { qApp->removeEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* widget = qobject_cast<T*>(object); widget != nullptr && widget->isWindow()) {
        ++count_;
        QPointer<T> shown(widget);
        QMetaObject::invokeMethod(
            this,
            [this, shown] {
              if (shown) handle_(shown);
            },
            Qt::QueuedConnection);
      }
    }
    return false;
  }

 private:
  std::function<void(T*)> handle_;
  int count_ = 0;
};

// Runs the event loop until `done` is posted as finished, or until the
// safety limit passes. Returns false on the limit.
class ServeLoop {
 public:
  // Thread-safe: ends exec() from any thread.
  void Finish() { QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection); }
  bool Exec(int limitMs = 10000) {
    bool limited = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop_, [&] {
      limited = true;
      loop_.quit();
    });
    limit.start(limitMs);
    loop_.exec();
    return !limited;
  }

 private:
  QEventLoop loop_;
};

// Delivers the events already posted (paints included).
inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

}  // namespace brevant::test
