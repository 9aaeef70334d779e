/*
 * Turns the records store's figures into the page's view and tells the feed when to read them
 * again. Read asks for the figures with LineQueryAt and shapes them with LineViewOf, both given
 * the same time, so that query and view cover the same hours. WaitForChange polls a second
 * connection and counts changes, losses and reconnections alike. The two sides share no
 * connection, and the change and wake counts are atomic because Wake comes from another thread.
 */
#include "dashboard/store_line_source.h"

#include <algorithm>
#include <thread>

namespace brevant::dashboard {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

// A word not listed here, the empty one included, shows as waiting.
PortState StateOf(const std::string& word) {
  if (word == "flashing") return PortState::kFlashing;
  if (word == "ok") return PortState::kOk;
  if (word == "failed") return PortState::kFailed;
  return PortState::kWaiting;
}

}  // namespace

records::LineQuery LineQueryAt(const LineSettings& settings, std::int64_t nowMs) {
  records::LineQuery q;
  q.sinceMs = nowMs - settings.shiftMs;
  q.lot = settings.lot;
  // Whole hours, the running one counted as the last: at 10:20 a chart of 3 hours would start at
  // 10 - 3 + 1 = 8:00.
  q.hoursSinceMs = (nowMs / kHourMs - static_cast<std::int64_t>(kChartHours) + 1) * kHourMs;
  q.topCauses = static_cast<int>(kTopCauses);
  return q;
}

LineView LineViewOf(const records::LineFigures& f, const LineSettings& settings,
                    std::int64_t nowMs) {
  LineView v;
  v.nowMs = nowMs;
  for (const records::PortStateRow& p : f.ports) {
    PortTile t;
    t.station = p.station;
    t.port = p.port;
    t.state = StateOf(p.state);
    t.percent = std::clamp(p.percent, 0, 100);
    t.cause = p.cause;
    t.executeText = p.executeText;
    t.serial = p.serial;
    t.updatedMs = p.updatedMs;
    v.tiles.push_back(std::move(t));
  }
  LineTotals& s = v.totals;
  s.lot = settings.lot;
  // The span is 0 when a lot is named, since the totals then belong to the lot and not to a
  // stretch of time.
  s.spanMs = settings.lot.empty() ? settings.shiftMs : 0;
  s.ok = f.ok;
  s.failed = f.failed;
  s.firstAttempts = f.firstAttempts;
  s.firstAttemptsOk = f.firstAttemptsOk;
  // Ok boards per hour only once the figures mean something: a rate from a
  // few minutes or a few boards says nothing about the shift.
  const std::int64_t elapsed = f.firstStartedMs > 0 ? nowMs - f.firstStartedMs : 0;
  // With no first start recorded, elapsed is 0. Both thresholds must be reached, or okPerHour
  // keeps its default.
  if (elapsed >= kRateAfterMs && f.ok >= kRateAfterBoards) {
    // For example, 90 ok boards in 45 minutes (2,700,000 ms) give 120 per hour, once past both
    // thresholds.
    s.okPerHour = f.ok * static_cast<double>(kHourMs) / static_cast<double>(elapsed);
  }
  // The same formula as in LineQueryAt; the two must change together, or the store's rows land in
  // the wrong slots. Each slot gets its start time first, so an hour without attempts still
  // appears in the chart.
  const std::int64_t firstHour = nowMs / kHourMs - static_cast<std::int64_t>(kChartHours) + 1;
  v.hours.resize(kChartHours);
  for (std::size_t i = 0; i < kChartHours; ++i) {
    v.hours[i].startMs = (firstHour + static_cast<std::int64_t>(i)) * kHourMs;
  }
  for (const records::HourFigures& h : f.hours) {
    const std::int64_t i = h.hour - firstHour;
    // A row outside the chart's hours is dropped; as an index it would run past the vector.
    if (i < 0 || i >= static_cast<std::int64_t>(kChartHours)) continue;
    v.hours[static_cast<std::size_t>(i)].ok = h.ok;
    v.hours[static_cast<std::size_t>(i)].failed = h.failed;
  }
  for (const records::CauseFigures& c : f.causes) {
    v.causes.push_back({c.result + " (exit " + std::to_string(c.exitCode) + ")", c.count});
  }
  return v;
}

StoreLineSource::StoreLineSource(std::unique_ptr<records::RecordsStore> reader,
                                 std::unique_ptr<records::RecordsStore> waiter,
                                 LineSettings settings)
    : reader_(std::move(reader)), waiter_(std::move(waiter)), settings_(std::move(settings)) {
  bool changed = false;
  waiter_->WaitForLineChange(0, changed);  // from here on, changes count
}

SourceStatus StoreLineSource::Read(std::int64_t nowMs, LineView& out) {
  std::lock_guard lock(readerMutex_);
  records::LineFigures figures;
  records::StoreResult r = reader_->ReadLine(LineQueryAt(settings_, nowMs), figures);
  // Only a lost connection is tried again, and only once; if reconnecting fails, the first message
  // is returned. `out` is written on success alone.
  if (r.problem == records::StoreProblem::kLost && reader_->Connect().Ok()) {
    r = reader_->ReadLine(LineQueryAt(settings_, nowMs), figures);
  }
  if (!r.Ok()) return {false, r.message};
  out = LineViewOf(figures, settings_, nowMs);
  return {};
}

SourceStatus StoreLineSource::History(std::uint64_t serial, std::vector<UnitAttempt>& out) {
  std::lock_guard lock(readerMutex_);
  records::AttemptQuery q;
  q.serial = serial;
  std::vector<records::AttemptRecord> attempts;
  records::StoreResult r = reader_->Attempts(q, attempts);
  if (r.problem == records::StoreProblem::kLost && reader_->Connect().Ok()) {
    r = reader_->Attempts(q, attempts);
  }
  if (!r.Ok()) return {false, r.message};
  out.clear();
  for (const records::AttemptRecord& a : attempts) {
    out.push_back({a.endedMs, a.station, a.port, a.lot, a.executeText, a.result, a.exitCode,
                   a.message, a.attempt});
  }
  // Oldest first by end time; attempts that ended in the same millisecond may come in either
  // order.
  std::sort(out.begin(), out.end(),
            [](const UnitAttempt& x, const UnitAttempt& y) { return x.endedMs < y.endedMs; });
  return {};
}

// Must not run on two threads at once: waiterLost_, nextReconnect_ and the waiting connection have
// no lock. A `seen` that differs from the count returns without touching the store.
std::uint64_t StoreLineSource::WaitForChange(std::uint64_t seen, Deadline deadline) {
  const std::uint64_t wakes = wakes_.load();
  while (changes_.load() == seen && wakes_.load() == wakes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than 1 ms left ends the wait and a slice is at least 1 ms
    // long.
    if (left.count() <= 0) break;
    // In slices of kLinePollMs at most, so that Wake is heard.
    const int slice = static_cast<int>(std::min<std::int64_t>(left.count(), records::kLinePollMs));
    // While the connection is lost, the sleep stands in for the store's wait and keeps this loop
    // from spinning.
    if (waiterLost_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      if (std::chrono::steady_clock::now() < nextReconnect_) continue;
      // Set before Connect, so attempts are spaced from start to start, however long each one
      // takes.
      nextReconnect_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectMs);
      if (waiter_->Connect().Ok()) {
        bool changed = false;
        waiter_->WaitForLineChange(0, changed);
        waiterLost_ = false;
        ++changes_;  // back: whatever happened meanwhile is read again
      }
      continue;
    }
    bool changed = false;
    const records::StoreResult r = waiter_->WaitForLineChange(slice, changed);
    if (!r.Ok()) {
      waiterLost_ = true;
      ++changes_;  // the page says what the reader finds
    } else if (changed) {
      ++changes_;
    }
  }
  return changes_.load();
}

// Nothing is interrupted here: the waiter notices the new count when its present slice ends.
void StoreLineSource::Wake() {
  ++wakes_;
}

}  // namespace brevant::dashboard
