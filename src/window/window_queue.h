#pragma once
// The one way from the workers to the window's thread. The update service's
// workers publish the window's events on their own threads; the window's
// widgets may only be touched on the window's thread. The queue takes every
// event from any thread and hands it to the window's observer (the
// controller's rendering) on the window's thread, in the order the events
// were published. The toolkit lends it one thing only: a wake, which asks
// the window's thread to call Drain() soon (a queued Qt invocation, a posted
// Windows message).
//
// Threads: made on the window's thread, which it then serves. A worker's
// event is queued and the worker goes on at once: it never waits on the
// window's thread, only, briefly, for the queue's mutex, which is held to
// push, pop or clear and never while an event is taken. An event published
// on the window's thread is taken at once, after every event queued before
// it, so that an older worker event never lands on a newer change of the
// window's own. See window_queue.cpp for the argument.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "window/window_events.h"

namespace brevant {

// Asks the window's thread to call the queue's Drain() soon; returns whether
// the request was posted. Called from the workers' threads when the first
// event after a drain is queued; must return at once without waiting on the
// window's thread.
using WakeWindow = std::function<bool()>;

class WindowQueue : public WindowObserver {
 public:
  // `window` takes the events on the window's thread, which is the thread
  // that makes the queue.
  WindowQueue(WindowObserver& window, WakeWindow wake);
  WindowQueue(const WindowQueue&) = delete;
  WindowQueue& operator=(const WindowQueue&) = delete;

  // Any thread. On the window's thread: the events queued before it, then
  // this one, taken before it returns. From another thread: queued behind
  // the others, and the window's thread woken unless a wake is already on
  // its way; returns at once. Once the queue is closed, another thread's
  // events are dropped without a wake.
  void OnWindowEvent(const WindowEvent& event) override;

  // Window's thread, when the wake asks: hands the events queued before the
  // call began to the window's observer, oldest first and one at a time,
  // until none of them is left or the queue is closed. An observer that
  // turns a nested event loop (a modal box) may be drained again from it:
  // the events behind are then taken in that loop, still in order.
  void Drain();

  // Drops the queued events; from now on another thread's events are
  // dropped too. The front end closes the queue once the workers are
  // joined, so that a wake still on its way takes nothing. Idempotent.
  void Close();

  bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

 private:
  struct Queued {
    std::uint64_t ticket;  // in the order queued
    WindowEvent event;
  };

  // Window's thread: hands over the events queued before the call began;
  // `woken` when a wake brought it.
  void Take(bool woken);

  WindowObserver& window_;
  const WakeWindow wake_;
  const std::thread::id windowThread_;

  std::mutex mutex_;
  // Guarded by mutex_: the workers' events not yet taken, oldest first; the
  // ticket of the last one queued; whether a wake is on its way (posted, and
  // its drain not yet begun); whether the queue is closed.
  std::deque<Queued> queued_;
  std::uint64_t lastTicket_ = 0;
  bool wakePosted_ = false;
  bool closed_ = false;
};

}  // namespace brevant
