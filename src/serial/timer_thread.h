#pragma once
// The timer thread: while its run flag is set it checks the software timers
// about once a millisecond (an expiry is reported through the timers' own
// handler, on this thread). While the flag is clear it blocks. SetRun(false)
// and Stop() take effect at once, also within the millisecond's pause.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "protocol/soft_timers.h"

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

  // m_bTimerRun.
  void SetRun(bool run);
  bool IsRunning() const { return m_bTimerRun.load(); }

 private:
  void Loop();

  SoftTimers& timers_;
  std::atomic<bool> m_bTimerRun{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace brevant
