#pragma once
// The timer thread: while its run flag is set it checks the software timers
// about once a millisecond (an expiry is reported through the timers' own
// handler, on this thread). While the flag is clear it blocks. SetRun(false)
// and Stop() take effect at once, also within the millisecond's pause.

#include "protocol/soft_timers.h"
#include "serial/worker_thread.h"

namespace brevant {

class TimerThread {
 public:
  explicit TimerThread(SoftTimers& timers);
  ~TimerThread();  // Stop()
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  // Clears the running timers (ResetForTimerThread) and starts the thread.
  void Start();
  void Stop();

  void SetRun(bool run) { worker_.SetRun(run); }
  bool IsRunning() const { return worker_.IsRunning(); }

 private:
  SoftTimers& timers_;
  WorkerThread worker_;
};

}  // namespace brevant
