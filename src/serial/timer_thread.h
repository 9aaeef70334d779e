#pragma once
// The timer thread: while its run flag is set it checks the software timers,
// then sleeps until the next deadline the check returned, or, with no timer
// running, until one is armed. Arming a timer (on the protocol thread) wakes
// it to check again and recompute only when the new deadline comes before
// the end of its sleep; a re-arm that moves the deadline later, as every
// block's guard does, or a stop, leaves it asleep: it checks again when the
// sleep ends and sleeps on for what is left. An expiry is reported
// through the timers' own handler, on this thread. While the flag is clear it
// blocks. SetRun(false) and Stop() take effect at once, also within a wait.
//
// The timers count milliseconds of the UTC hour; the sleep is measured on the
// steady clock. A check at the end of each sleep reads the hour clock again,
// so a sleep that ends early is followed by another for what is left; a step
// of the UTC clock is seen at the next check, not before.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include "protocol/soft_timers.h"
#include "serial/worker_thread.h"

namespace brevant {

struct TimerThreadOptions {
  // The steady time one millisecond of the timers' clock lasts; a test on a
  // fake hour clock shortens it.
  std::chrono::steady_clock::duration millisecond = std::chrono::milliseconds(1);
  // Called on the timer thread before each sleep, with the time left until
  // the next expiry or nothing when no timer runs; for tests.
  std::function<void(std::optional<std::chrono::milliseconds> left)> onSleep;
  // Called on the arming thread when an arm wakes the thread; for tests.
  std::function<void()> onWake;
};

class TimerThread {
 public:
  // Takes the timers' change handler for itself. Whoever arms or stops the
  // timers from another thread has stopped before this is destroyed.
  explicit TimerThread(SoftTimers& timers, TimerThreadOptions options = {});
  ~TimerThread();  // Stop()
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Clears the running timers (ResetForTimerThread) and starts the thread.
  void Start();
  void Stop();

  void SetRun(bool run) { worker_.SetRun(run); }
  bool IsRunning() const { return worker_.IsRunning(); }

 private:
  void Round();
  void OnChange(std::optional<std::chrono::milliseconds> runsOutIn);

  using Clock = std::chrono::steady_clock;
  // sleepsUntil_ while the thread checks the timers or is about to: every
  // arm wakes it.
  static constexpr Clock::rep kChecking = Clock::time_point::min().time_since_epoch().count();

  SoftTimers& timers_;
  const TimerThreadOptions options_;
  // Set by an arm that wakes the thread, cleared by the check that follows.
  std::atomic<bool> changed_{false};
  // The steady time by which the thread checks the timers again (its sleep
  // ends), Clock::time_point::max() while it sleeps until woken, or
  // kChecking.
  std::atomic<Clock::rep> sleepsUntil_{kChecking};
  WorkerThread worker_;
};

}  // namespace brevant
