#include "serial/timer_thread.h"

#include <chrono>

namespace brevant {

TimerThread::TimerThread(SoftTimers& timers)
    : timers_(timers), worker_([this] {
        timers_.Check();
        worker_.Pause(std::chrono::milliseconds(1));  // the millisecond between checks
      }) {}

TimerThread::~TimerThread() {
  Stop();
}

void TimerThread::Start() {
  if (worker_.Started()) return;
  timers_.ResetForTimerThread();
  worker_.Start();
}

void TimerThread::Stop() {
  worker_.Stop();
}

}  // namespace brevant
