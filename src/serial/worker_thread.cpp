/*
 * Repeats a caller's round on one thread, steered by stop_ and run_. Both the loop and the pauses
 * test these flags under mutex_, and each later change is made under it and followed by a notify,
 * so a waiting thread cannot miss one.
 */
#include "serial/worker_thread.h"

#include <utility>

namespace brevant {

WorkerThread::WorkerThread(Round round, HasWork hasWork)
    : round_(std::move(round)), hasWork_(std::move(hasWork)) {}

WorkerThread::~WorkerThread() {
  Stop();
}

void WorkerThread::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  // Clears the request left by an earlier Stop(); otherwise a restarted Loop() would return at
  // once.
  stop_.store(false);
  thread_ = std::thread([this] { Loop(); });
}

void WorkerThread::RequestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_.store(true);
  }
  wake_.notify_all();
}

void WorkerThread::Join() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void WorkerThread::SetRun(bool run) {
  {
    std::lock_guard lock(mutex_);
    run_.store(run);
  }
  wake_.notify_all();
}

// Passing through the mutex waits out a thread that has tested its condition but not yet blocked;
// a notify in that gap would be lost.
void WorkerThread::Wake() {
  { std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

void WorkerThread::Pause(std::chrono::steady_clock::duration d,
                         const std::function<bool()>& until) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, d, [&] { return stop_.load() || !run_.load() || (until && until()); });
}

void WorkerThread::PauseUntilWoken(const std::function<bool()>& until) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return stop_.load() || !run_.load() || until(); });
}

void WorkerThread::Loop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock,
                 [this] { return stop_.load() || (run_.load() && (!hasWork_ || hasWork_())); });
      if (stop_.load()) return;
    }
    // Runs unlocked, since Pause() takes the same non-recursive mutex.
    round_();
  }
}

}  // namespace brevant
