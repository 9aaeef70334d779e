/*
 * Polls a caller's check until a deadline on an injected clock, sleeping between checks in a wait
 * that another thread can cancel.
 */
#include "serial/port_wait.h"

#include <algorithm>

namespace brevant {

bool SteadyWaitClock::WaitUntil(TimePoint until) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, until, [this] { return cancelled_; });
  return !cancelled_;
}

void SteadyWaitClock::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  cv_.notify_all();
}

PortWaitResult WaitForPort(const std::function<bool()>& present, std::chrono::milliseconds timeout,
                           WaitClock& clock, std::chrono::milliseconds pollInterval) {
  const WaitClock::TimePoint deadline = clock.Now() + timeout;
  for (;;) {
    if (present()) return PortWaitResult::kPresent;
    const WaitClock::TimePoint now = clock.Now();
    if (now >= deadline) return PortWaitResult::kTimedOut;
    // The last sleep is cut to the deadline: with a 250 ms timeout and a 100 ms poll, checks fall
    // at about 0, 100, 200 and 250 ms.
    if (!clock.WaitUntil(std::min(deadline, now + pollInterval))) {
      return PortWaitResult::kCancelled;
    }
  }
}

}  // namespace brevant
