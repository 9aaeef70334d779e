#pragma once
// The command line's observer of one update service: it queues the update
// events as they are published and hands them to the flashing thread, which
// waits for the next one with a deadline. An interruption (Ctrl-C, a
// termination request) wakes a waiting Next() at once.
//
// Every event wakes the waiting thread at once but progress (a block
// acknowledged with more to come, tens a second): once the thread
// has taken progress, it wakes by itself a progress interval later and takes
// what was queued meanwhile, in order; if nothing came by then, the next
// progress wakes it at once again (ProgressPacing). No event is held longer
// than the interval, and none is dropped.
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

// When a queued event wakes the flashing thread (see above). Pure: the
// caller passes the time and keeps it under its lock.
class ProgressPacing {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressPacing(Clock::duration interval) : interval_(interval) {}

  // Publisher: whether queuing `e` wakes the waiting thread.
  bool WakesAtOnce(const UpdateEvent& e) const;
  // Waiter: `e` was taken at `now`.
  void Took(const UpdateEvent& e, Clock::time_point now);
  // Waiter, with nothing queued at `now`: until when to sleep for the
  // caller's `deadline` (sooner when it wakes by itself for progress).
  Clock::time_point SleepUntil(Clock::time_point deadline, Clock::time_point now);

 private:
  const Clock::duration interval_;
  // Set: the waiter wakes by itself then, and progress need not wake it.
  std::optional<Clock::time_point> due_;
};

class EventQueue : public UpdateObserver {
 public:
  using Clock = std::chrono::steady_clock;
  // The progress line is worth redrawing no more often.
  static constexpr std::chrono::milliseconds kProgressInterval{100};
  // For a report that shows no progress (BoardReport::ShowsProgress).
  static constexpr std::chrono::milliseconds kUnshownProgressInterval{1000};

  explicit EventQueue(Clock::duration progressInterval = kProgressInterval)
      : pacing_(progressInterval) {}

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
  ProgressPacing pacing_;
  int interrupted_ = 0;
  bool held_ = false;
};

}  // namespace brevant
