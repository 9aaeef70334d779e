#include "serial/timer_thread.h"

#include <utility>

namespace brevant {

TimerThread::TimerThread(SoftTimers& timers, TimerThreadOptions options)
    : timers_(timers), options_(std::move(options)), worker_([this] { Round(); }) {
  timers_.SetChangeHandler([this] {
    changed_.store(true, std::memory_order_release);
    worker_.Wake();
  });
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

void TimerThread::Round() {
  // Cleared before the check reads the timers: an arm or a stop after this
  // point sets it again and ends the sleep below, an earlier one the check
  // sees (the exchange reads the arming thread's store).
  changed_.exchange(false, std::memory_order_acq_rel);
  const std::optional<std::chrono::milliseconds> left = timers_.Check();
  if (options_.onSleep) options_.onSleep(left);
  const auto changed = [this] { return changed_.load(std::memory_order_acquire); };
  if (left) {
    worker_.Pause(left->count() * options_.millisecond, changed);
  } else {
    worker_.PauseUntilWoken(changed);
  }
}

}  // namespace brevant
