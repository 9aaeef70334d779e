#include "serial/timer_thread.h"

#include <chrono>

namespace brevant {

TimerThread::TimerThread(SoftTimers& timers) : timers_(timers) {}

TimerThread::~TimerThread() {
  Stop();
}

void TimerThread::Start() {
  if (thread_.joinable()) return;
  stop_.store(false);
  timers_.ResetForTimerThread();
  thread_ = std::thread([this] { Loop(); });
}

void TimerThread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
  thread_.join();
}

void TimerThread::SetRun(bool run) {
  {
    std::lock_guard lock(mutex_);
    m_bTimerRun.store(run);
  }
  wake_.notify_all();
}

void TimerThread::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_.load() || m_bTimerRun.load(); });
    if (stop_.load()) return;
    lock.unlock();
    timers_.Check();
    lock.lock();
    // The millisecond between checks; a stop or a cleared flag ends it.
    wake_.wait_for(lock, std::chrono::milliseconds(1),
                   [this] { return stop_.load() || !m_bTimerRun.load(); });
  }
}

}  // namespace brevant
