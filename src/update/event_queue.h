#pragma once
// The command line's observer of one update service: it queues the update
// events as they are published and hands them to the flashing thread, which
// waits for the next one with a deadline. An interruption (Ctrl-C, a
// termination request) wakes a waiting Next() at once.
//
// Threads: OnUpdateEvent runs on the service's workers and the caller's
// thread, Interrupt on the interruption watcher, Next on the flashing thread.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "update/update_events.h"

namespace brevant {

class EventQueue : public UpdateObserver {
 public:
  using Clock = std::chrono::steady_clock;

  void OnUpdateEvent(const UpdateEvent& event) override;

  // The next event, waiting until `deadline`; nullopt at the deadline or
  // once interrupted.
  std::optional<UpdateEvent> Next(Clock::time_point deadline);

  // Marks the run interrupted with the exit code it calls for; wakes Next.
  void Interrupt(int exitCode);
  // 0 while not interrupted.
  int Interrupted() const;
  // From now on interruptions are ignored: the device answered the last
  // frame, and the result is reported whatever arrives.
  void HoldInterrupts();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<UpdateEvent> events_;
  int interrupted_ = 0;
  bool held_ = false;
};

}  // namespace brevant
