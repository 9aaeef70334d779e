/*
 * Turns a stream of port states into a thinned list of due writes. Set parks the newest state,
 * Take hands out what is due and marks it written at once, and Unwritten puts back what failed.
 * Next must mirror the conditions in Take, or its caller would sleep past a write or spin.
 */
#include "records/port_state_pacer.h"

#include <algorithm>

namespace brevant::records {

bool SameShown(const PortStateRow& a, const PortStateRow& b) {
  return a.station == b.station && a.port == b.port && a.state == b.state &&
         a.percent == b.percent && a.cause == b.cause && a.executeText == b.executeText &&
         a.serial == b.serial;
}

PortStatePacer::PortStatePacer(std::chrono::milliseconds gap, std::chrono::milliseconds heartbeat)
    : gap_(gap), heartbeat_(heartbeat) {}

void PortStatePacer::Set(const PortStateRow& row) {
  PortPace& p = ports_[row.port];
  if (p.written || p.pending) {
    if (SameShown(p.row, row)) return;
  }
  p.row = row;
  p.pending = true;
}

std::vector<PacedWrite> PortStatePacer::Take(Clock::time_point now) {
  std::vector<PacedWrite> due;
  for (auto& [port, p] : ports_) {
    // A port's first state is due at once; later changes wait out the gap. With a gap of 250 ms, a
    // write at 1000 and a change at 1100 give the next write at 1250.
    const bool change = p.pending && (!p.written || now >= p.last + gap_);
    const bool heartbeat = p.written && now >= p.last + heartbeat_;
    if (!change && !heartbeat) continue;
    due.push_back({p.row, p.pending});
    p.pending = false;
    p.written = true;
    p.last = now;
  }
  return due;
}

void PortStatePacer::Unwritten(const PacedWrite& write) {
  auto it = ports_.find(write.row.port);
  if (it == ports_.end()) return;
  // A newer state is pending already: it goes instead.
  it->second.pending = true;
}

std::optional<PortStatePacer::Clock::time_point> PortStatePacer::Next() const {
  std::optional<Clock::time_point> next;
  for (const auto& [port, p] : ports_) {
    Clock::time_point at;
    if (!p.written) {
      at = Clock::time_point::min();
    } else if (p.pending) {
      at = p.last + gap_;
    } else {
      at = p.last + heartbeat_;
    }
    next = next ? std::min(*next, at) : at;
  }
  return next;
}

}  // namespace brevant::records
