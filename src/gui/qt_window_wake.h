#pragma once
// The Qt window's wake for the window's queue (window/window_queue): each
// Post() has the thread that made the wake run `drain` once, from its event
// loop (a queued invocation). A modal box's own loop delivers them too.

#include <QObject>
#include <functional>
#include <utility>

namespace brevant {

class QtWindowWake {
 public:
  // Made on the window's thread, where `drain` runs.
  explicit QtWindowWake(std::function<void()> drain) : drain_(std::move(drain)) {}
  // Drops the posts still on their way. Destroyed on the window's thread,
  // once nothing posts any more (the workers are joined).
  ~QtWindowWake() = default;
  QtWindowWake(const QtWindowWake&) = delete;
  QtWindowWake& operator=(const QtWindowWake&) = delete;

  // Any thread: posts one run of `drain` and returns at once; whether it
  // was posted.
  bool Post();

 private:
  std::function<void()> drain_;
  // Lives on the window's thread; the posts are delivered through it, and
  // its destruction drops those not yet delivered.
  QObject context_;
};

}  // namespace brevant
