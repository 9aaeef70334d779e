#include "update/event_queue.h"

namespace brevant {

void EventQueue::OnUpdateEvent(const UpdateEvent& event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  cv_.notify_all();
}

std::optional<UpdateEvent> EventQueue::Next(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [&] { return interrupted_ != 0 || !events_.empty(); });
  if (interrupted_ != 0 || events_.empty()) return std::nullopt;
  UpdateEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void EventQueue::Interrupt(int exitCode) {
  {
    std::lock_guard lock(mutex_);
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
