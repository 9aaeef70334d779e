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

// Why no deadline is missed: the thread swaps kChecking into sleepsUntil_
// before its check reads the timers, and the arming thread arms before it
// reads sleepsUntil_ with a read-modify-write too, which reads the latest
// value. If the arming thread's comes first, the swap reads it and the check
// sees the arm; if the swap comes first, the arming thread reads kChecking
// (and wakes the thread) or the end of a sleep that the thread keeps, and
// the check at that sleep's end sees the arm. A stop needs no wake: at the
// end of its sleep the thread finds the timer stopped and sleeps until the
// next arm.
void TimerThread::OnChange(std::optional<std::chrono::milliseconds> runsOutIn) {
  if (!runsOutIn) return;
  const Clock::time_point runsOut = Clock::now() + runsOutIn->count() * options_.millisecond;
  const Clock::rep until = sleepsUntil_.fetch_add(0, std::memory_order_acq_rel);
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
  sleepsUntil_.exchange(kChecking, std::memory_order_acq_rel);
  // Cleared before the check reads the timers: an arm that wakes the thread
  // after this point sets it again and ends the sleep below, an earlier one
  // the check sees (the exchange reads the arming thread's store).
  changed_.exchange(false, std::memory_order_acq_rel);
  const std::optional<std::chrono::milliseconds> left = timers_.Check();
  const Clock::time_point until =
      left ? Clock::now() + left->count() * options_.millisecond : Clock::time_point::max();
  sleepsUntil_.store(until.time_since_epoch().count(), std::memory_order_release);
  if (options_.onSleep) options_.onSleep(left);
  const auto changed = [this] { return changed_.load(std::memory_order_acquire); };
  if (left) {
    worker_.Pause(until - Clock::now(), changed);
  } else {
    worker_.PauseUntilWoken(changed);
  }
}

}  // namespace brevant
