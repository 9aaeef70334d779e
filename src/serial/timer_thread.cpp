#include "serial/timer_thread.h"

#include <utility>

namespace brevant {

TimerThread::TimerThread(SoftTimers& timers, TimerThreadOptions options)
    : timers_(timers), options_(std::move(options)), worker_([this] { Round(); }) {
  timers_.SetChangeHandler(
      [this](std::optional<std::chrono::milliseconds> runsOutIn) { OnChange(runsOutIn); });
}

TimerThread::~TimerThread() {
  Stop();
  timers_.SetChangeHandler({});
}

void TimerThread::Start() {
  if (worker_.Started()) return;
  timers_.ResetForTimerThread();
  worker_.Start();
}

void TimerThread::Stop() {
  worker_.Stop();
}

// Why no deadline is missed: the thread publishes kChecking before its check
// reads the timers, the arming thread arms before it reads sleepsUntil_, and
// a sequentially consistent fence sits between the store and the read on
// each side. So either the check sees the arm, or the arming thread sees
// kChecking (and wakes the thread) or the end of a sleep that the thread
// keeps; in that sleep's end the thread checks again and sees the arm. A
// stop needs no wake: at the end of its sleep the thread finds the timer
// stopped and sleeps until the next arm.
void TimerThread::OnChange(std::optional<std::chrono::milliseconds> runsOutIn) {
  if (!runsOutIn) return;
  const Clock::time_point runsOut = Clock::now() + runsOutIn->count() * options_.millisecond;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  const Clock::rep until = sleepsUntil_.load(std::memory_order_relaxed);
  // The sleep ends by `until` and the check after it sees this arm; a
  // millisecond of slack for the two clocks' rounding.
  if (until != kChecking &&
      runsOut - options_.millisecond >= Clock::time_point(Clock::duration(until))) {
    return;
  }
  changed_.store(true, std::memory_order_release);
  worker_.Wake();
  if (options_.onWake) options_.onWake();
}

void TimerThread::Round() {
  sleepsUntil_.store(kChecking, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // Cleared before the check reads the timers: an arm that wakes the thread
  // after this point sets it again and ends the sleep below, an earlier one
  // the check sees (the exchange reads the arming thread's store).
  changed_.exchange(false, std::memory_order_acq_rel);
  const std::optional<std::chrono::milliseconds> left = timers_.Check();
  const Clock::time_point until =
      left ? Clock::now() + left->count() * options_.millisecond : Clock::time_point::max();
  sleepsUntil_.store(until.time_since_epoch().count(), std::memory_order_relaxed);
  if (options_.onSleep) options_.onSleep(left);
  const auto changed = [this] { return changed_.load(std::memory_order_acquire); };
  if (left) {
    worker_.Pause(until - Clock::now(), changed);
  } else {
    worker_.PauseUntilWoken(changed);
  }
}

}  // namespace brevant
