/*
 * Passes update events from the publishing threads to the waiting one through a first-in,
 * first-out queue, and lets an interruption end the wait. One mutex guards the queue, the
 * interruption state and the pacing, which both sides use. Taking progress in Next sets a due
 * time, and until SleepUntil clears it further progress is queued without a notification.
 */
#include "update/event_queue.h"

#include <algorithm>

namespace brevant {
namespace {

bool IsProgress(const UpdateEvent& e) {
  const auto* ack = std::get_if<ev::BlockAcknowledged>(&e);
  return ack != nullptr && ack->more;
}

}  // namespace

bool ProgressPacing::WakesAtOnce(const UpdateEvent& e) const {
  return !due_ || !IsProgress(e);
}

void ProgressPacing::Took(const UpdateEvent& e, Clock::time_point now) {
  if (IsProgress(e)) due_ = now + interval_;
}

ProgressPacing::Clock::time_point ProgressPacing::SleepUntil(Clock::time_point deadline,
                                                             Clock::time_point now) {
  // Woken by itself and nothing came: progress wakes it again.
  if (due_ && *due_ <= now) due_.reset();
  return due_ ? std::min(deadline, *due_) : deadline;
}

void EventQueue::OnUpdateEvent(const UpdateEvent& event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
    wake = pacing_.WakesAtOnce(event);
  }
  if (wake) cv_.notify_all();
}

std::optional<UpdateEvent> EventQueue::Next(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Checked before the queue, so an interrupted run stops at once and leaves queued events
    // untaken.
    if (interrupted_ != 0) return std::nullopt;
    if (!events_.empty()) {
      UpdateEvent e = std::move(events_.front());
      events_.pop_front();
      pacing_.Took(e, Clock::now());
      return e;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) return std::nullopt;
    // An early or spurious wake-up does no harm: the loop checks interruption, queue and deadline
    // again.
    cv_.wait_until(lock, pacing_.SleepUntil(deadline, now));
  }
}

void EventQueue::Interrupt(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    // The first code stays: 130 followed by 143 remains 130.
    if (interrupted_ == 0 && !held_) interrupted_ = exitCode;
  }
  cv_.notify_all();
}

void EventQueue::HoldInterrupts() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

int EventQueue::Interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

}  // namespace brevant
