// Why a worker never waits on the window's thread, why the window's observer
// takes the events in the order they were published, and why nothing is
// taken after Close():
//
// - A worker's event is appended to one FIFO under one mutex, and the wake
//   is called when none is on its way, still under the mutex; the toolkit's
//   wake only posts (a queued invocation, PostMessageW) and never waits for
//   the window's thread. The mutex is held only to push, pop or clear the
//   FIFO, to test or set the flags and to post: never while the observer
//   takes an event. So the only thing a worker can wait for is another
//   thread's push or pop.
// - Only the window's thread takes events out of the FIFO, one at a time
//   from its front (Drain). A drain takes the events queued before it began
//   and no later ones, so workers that keep publishing cannot hold the
//   window's thread in one drain. An event published on the window's thread
//   first drains, then is taken in place. So the events of one worker are
//   taken in the order it published them, those of several workers in the
//   order they got the mutex, and the window's own after everything queued
//   before it.
// - No event waits without a wake coming for it. A drain that a wake
//   brought marks, under the mutex, that no wake is on its way and takes
//   every event queued up to that moment; the first event queued after it
//   finds no wake on its way and posts one. (The drain before an event of
//   the window's own leaves the mark: the wake on its way, if any, takes
//   what comes after.) So at most one wake is in the toolkit's queue at a
//   time, which a fast transfer therefore cannot flood, and between two
//   drains the event loop gets to everything else posted to it. A wake the
//   toolkit could not post leaves no wake on its way: the next event queued
//   tries again.
// - An observer that shows a modal box turns a nested event loop, which
//   delivers wakes. A drain that hands an event over while others wait
//   behind it first makes sure a wake is on its way, so that the events
//   behind are taken inside that loop, still one at a time from the front:
//   they start in order. Without a nested loop that wake comes after the
//   drain and takes what was queued since.
// - Close() sets the closed flag and empties the FIFO under the mutex. An
//   event published later by a worker finds the flag and is dropped without
//   a wake, and a drain that still arrives finds the flag and takes nothing.
//   Since wakes are called under the mutex, none is called after Close()
//   returns: the front end may then let go of what its wake posts to.

#include "window/window_queue.h"

#include <optional>
#include <utility>

namespace brevant {

WindowQueue::WindowQueue(WindowObserver& window, WakeWindow wake)
    : window_(window), wake_(std::move(wake)), windowThread_(std::this_thread::get_id()) {}

void WindowQueue::OnWindowEvent(const WindowEvent& event) {
  if (OnWindowThread()) {
    Take(/*woken=*/false);
    window_.OnWindowEvent(event);
    return;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return;
  queued_.push_back({++lastTicket_, event});
  if (!wakePosted_) wakePosted_ = wake_();
}

void WindowQueue::Drain() {
  Take(/*woken=*/true);
}

void WindowQueue::Take(bool woken) {
  std::uint64_t last = 0;
  {
    std::lock_guard lock(mutex_);
    last = lastTicket_;
    // The wake that brought this drain is delivered: an event queued from
    // now on posts the next one.
    if (woken) wakePosted_ = false;
  }
  for (;;) {
    std::optional<WindowEvent> next;
    {
      std::lock_guard lock(mutex_);
      if (closed_ || queued_.empty()) return;
      if (queued_.front().ticket > last) return;  // queued after this drain began
      next.emplace(std::move(queued_.front().event));
      queued_.pop_front();
      // The observer may turn a nested event loop (a modal box): a wake on
      // its way lets that loop take the events behind this one.
      if (!queued_.empty() && !wakePosted_) wakePosted_ = wake_();
    }
    window_.OnWindowEvent(*next);
  }
}

void WindowQueue::Close() {
  std::deque<Queued> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(queued_);
}

}  // namespace brevant
