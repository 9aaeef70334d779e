/*
 * Keeps one view, the histories by serial and a failure text behind a single mutex. Each setter
 * replaces its part and counts a change; readers copy the data out under the same lock. Waiters
 * compare the count they last saw with the current one, so a change made between two waits is
 * noticed.
 */
#include "dashboard/memory_production_line_source.h"

#include <algorithm>

namespace brevant::dashboard {

void MemoryProductionLineSource::SetView(ProductionLineView view) {
  std::lock_guard lock(mutex_);
  view_ = std::move(view);
  Changed();
}

void MemoryProductionLineSource::SetTile(const PortTile& tile) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(view_.tiles.begin(), view_.tiles.end(), [&](const PortTile& t) {
    return t.station == tile.station && t.port == tile.port;
  });
  if (it == view_.tiles.end()) {
    view_.tiles.push_back(tile);
  } else {
    *it = tile;
  }
  Changed();
}

void MemoryProductionLineSource::SetHistory(std::uint64_t serial,
                                            std::vector<UnitAttempt> attempts) {
  std::lock_guard lock(mutex_);
  histories_[serial] = std::move(attempts);
  Changed();
}

void MemoryProductionLineSource::SetFailure(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
  Changed();
}

void MemoryProductionLineSource::Changed() {
  // Counted before the notify and with mutex_ held by the caller, so a waiter cannot check the old
  // count and then miss the signal.
  ++changes_;
  changed_.notify_all();
}

SourceStatus MemoryProductionLineSource::Read(std::int64_t nowMs, ProductionLineView& out) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return {false, failure_};
  out = view_;
  out.nowMs = nowMs;
  return {};
}

SourceStatus MemoryProductionLineSource::History(std::uint64_t serial,
                                                 std::vector<UnitAttempt>& out) {
  std::lock_guard lock(mutex_);
  if (!failure_.empty()) return {false, failure_};
  auto it = histories_.find(serial);
  // An unknown serial is no failure: it gives an empty list, which also clears what out held.
  out = it == histories_.end() ? std::vector<UnitAttempt>{} : it->second;
  return {};
}

std::uint64_t MemoryProductionLineSource::WaitForChange(std::uint64_t seen, Deadline deadline) {
  std::unique_lock lock(mutex_);
  const std::uint64_t wakes = wakes_;
  // With seen 4 and changes_ at 5 this returns 5 at once. A wake during the wait, or the deadline,
  // returns the unchanged count.
  changed_.wait_until(lock, deadline, [&] { return changes_ != seen || wakes_ != wakes; });
  return changes_;
}

void MemoryProductionLineSource::Wake() {
  std::lock_guard lock(mutex_);
  // Kept apart from changes_, so that a wake does not look like new data.
  ++wakes_;
  changed_.notify_all();
}

}  // namespace brevant::dashboard
