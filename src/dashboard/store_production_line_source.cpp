/*
 * Answers the dashboard's questions about the line from two store connections. Read turns a
 * snapshot into tiles, totals, hourly counts and top causes through the pure ProductionLineViewOf,
 * and History lists one unit's attempts; both share the reader under a mutex. WaitForChange blocks
 * on the other connection without that mutex and reports news through a counter, which the caller
 * passes back as `seen` on its next call.
 */
#include "dashboard/store_production_line_source.h"
#include "update/board_failure.h"

#include <algorithm>
#include <map>
#include <thread>

namespace brevant::dashboard {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

PortState StateOf(const std::string& word) {
  if (word == "flashing") return PortState::kFlashing;
  if (word == "ok") return PortState::kOk;
  if (word == "failed") return PortState::kFailed;
  if (word == "stopped") return PortState::kStopped;
  // A word not listed above shows as waiting; it is no error.
  return PortState::kWaiting;
}

}  // namespace

records::ProductionLineQuery ProductionLineQueryOf(const ProductionLineSettings& settings) {
  records::ProductionLineQuery q;
  // The shift and the chart's 24 hours, whichever reaches further back.
  q.backMs =
      std::max<std::int64_t>(settings.shiftMs, static_cast<std::int64_t>(kChartHours) * kHourMs);
  q.lot = settings.lot;
  return q;
}

ProductionLineView ProductionLineViewOf(const records::ProductionLineSnapshot& f,
                                        const ProductionLineSettings& settings) {
  const std::int64_t nowMs = f.nowMs;
  ProductionLineView v;
  v.nowMs = nowMs;
  std::map<std::string, records::BoardCounts> stations;
  for (const records::PortStateRow& p : f.ports) {
    // A station silent this long has left the line.
    if (nowMs - p.updatedMs >= settings.retireMs) continue;
    PortTile t;
    t.station = p.station;
    t.port = p.port;
    t.state = StateOf(p.state);
    t.percent = std::clamp(p.percent, 0, 100);
    t.cause = p.cause;
    t.executeText = p.executeText;
    t.serial = p.serial;
    t.updatedMs = p.updatedMs;
    // The bare lookup makes an entry, so a station with a live tile is listed even when none of
    // its boards is counted.
    stations[t.station];
    v.tiles.push_back(std::move(t));
  }
  // The totals' attempts: the lot's, or the shift's.
  const std::int64_t shiftStart = nowMs - settings.shiftMs;
  std::vector<records::AttemptRecord> counted;
  std::map<std::pair<std::string, int>, unsigned> causes;
  for (const records::AttemptRecord& a : f.attempts) {
    // With a lot set, age plays no part here; without one, an attempt that ended exactly at the
    // shift's start still counts.
    if (settings.lot.empty() ? a.endedMs < shiftStart : a.lot != settings.lot) continue;
    counted.push_back(a);
    // Counts attempts, not boards: a board that fails twice the same way adds two to that cause.
    if (a.result != "ok") ++causes[{a.result, a.exitCode}];
  }
  ProductionLineTotals& s = v.totals;
  s.lot = settings.lot;
  s.spanMs = settings.lot.empty() ? settings.shiftMs : 0;
  std::int64_t firstStartedMs = 0;
  for (const records::BoardSeen& b : records::BoardsOf(counted)) {
    records::CountBoard(s.counts, b);
    // A board that moved between stations counts once, at the station of its last attempt. The
    // lookup can also add a station that has no tile.
    records::CountBoard(stations[b.last->station], b);
  }
  for (const records::AttemptRecord& a : counted) {
    // Zero stands for "none yet", so the first attempt sets the value and later ones can only
    // lower it.
    if (firstStartedMs == 0 || a.startedMs < firstStartedMs) firstStartedMs = a.startedMs;
  }
  for (auto& [name, counts] : stations) v.stations.push_back({name, counts});
  // Ok boards per hour only once the figures mean something: a rate from a
  // few minutes or a few boards says nothing about the shift.
  const std::int64_t elapsed = firstStartedMs > 0 ? nowMs - firstStartedMs : 0;
  if (elapsed >= kRateAfterMs && s.counts.ok >= kRateAfterBoards) {
    // For example, 30 ok boards in 7,200,000 ms give 30 * 3,600,000 / 7,200,000 = 15 an hour.
    s.okPerHour = s.counts.ok * static_cast<double>(kHourMs) / static_cast<double>(elapsed);
  }
  // Hours are whole hours since the epoch, and the current, unfinished one is the last bar. With
  // 24 bars and now in hour 1000, the first is 977, so an attempt that ended in hour 980 falls in
  // bar 3.
  const std::int64_t firstHour = nowMs / kHourMs - static_cast<std::int64_t>(kChartHours) + 1;
  v.hours.resize(kChartHours);
  for (std::size_t i = 0; i < kChartHours; ++i) {
    v.hours[i].startMs = (firstHour + static_cast<std::int64_t>(i)) * kHourMs;
  }
  // Boards by the hour their last attempt ended.
  for (const records::BoardSeen& b : records::BoardsOf(f.attempts)) {
    if (!b.decided) continue;
    const std::int64_t i = b.last->endedMs / kHourMs - firstHour;
    if (i < 0 || i >= static_cast<std::int64_t>(kChartHours)) continue;
    HourCount& h = v.hours[static_cast<std::size_t>(i)];
    b.Ok() ? ++h.ok : ++h.failed;
  }
  std::vector<CauseCount> all;
  for (const auto& [cause, n] : causes) {
    all.push_back({ResultAndExit(cause.first, cause.second), n});
  }
  // Stable, so equal counts keep the map's order (result, then exit code), and the cut below picks
  // the same causes for the same data.
  std::stable_sort(all.begin(), all.end(),
                   [](const CauseCount& a, const CauseCount& b) { return a.count > b.count; });
  if (all.size() > kTopCauses) all.resize(kTopCauses);
  v.causes = std::move(all);
  return v;
}

StoreProductionLineSource::StoreProductionLineSource(std::unique_ptr<records::RecordsStore> reader,
                                                     std::unique_ptr<records::RecordsStore> waiter,
                                                     ProductionLineSettings settings)
    : reader_(std::move(reader)), waiter_(std::move(waiter)), settings_(std::move(settings)) {
  bool changed = false;
  waiter_->WaitForProductionLineChange(0, changed);  // from here on, changes count
}

// `nowMs` is the caller's; the view is at the store's clock, which the
// rules (not seen, retired) depend on.
SourceStatus StoreProductionLineSource::Read(std::int64_t, ProductionLineView& out) {
  std::lock_guard lock(readerMutex_);
  records::ProductionLineSnapshot snapshot;
  records::StoreResult r = reader_->ReadProductionLine(ProductionLineQueryOf(settings_), snapshot);
  // Only a lost connection is made again, and the query is repeated once; another problem, or a
  // second failure, goes to the caller with `out` untouched.
  if (r.problem == records::StoreProblem::kLost && reader_->Connect().Ok()) {
    r = reader_->ReadProductionLine(ProductionLineQueryOf(settings_), snapshot);
  }
  if (!r.Ok()) return {false, r.message};
  out = ProductionLineViewOf(snapshot, settings_);
  return {};
}

SourceStatus StoreProductionLineSource::History(std::uint64_t serial,
                                                std::vector<UnitAttempt>& out) {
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
                   a.message, a.attempt, a.fileSha256, a.imageSha256});
  }
  // Oldest first, whatever order the store gave them in.
  std::sort(out.begin(), out.end(),
            [](const UnitAttempt& x, const UnitAttempt& y) { return x.endedMs < y.endedMs; });
  return {};
}

std::uint64_t StoreProductionLineSource::WaitForChange(std::uint64_t seen, Deadline deadline) {
  // Wakes are counted, not flagged, so nothing needs resetting: a Wake after this load ends the
  // wait. The result then still equals `seen` if nothing changed.
  const std::uint64_t wakes = wakes_.load();
  while (changes_.load() == seen && wakes_.load() == wakes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // `left` is cut to whole milliseconds, so less than one remaining counts as expired.
    if (left.count() <= 0) break;
    // In slices of kProductionLinePollMs at most, so that Wake is heard.
    const int slice =
        static_cast<int>(std::min<std::int64_t>(left.count(), records::kProductionLinePollMs));
    // With the connection lost there is nothing to block on, so the slice is slept instead;
    // otherwise this loop would spin until the deadline.
    if (waiterLost_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      if (std::chrono::steady_clock::now() < nextReconnect_) continue;
      // Set before the attempt, so that a failed Connect also puts off the next one.
      nextReconnect_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReconnectMs);
      if (waiter_->Connect().Ok()) {
        bool changed = false;
        waiter_->WaitForProductionLineChange(0, changed);
        waiterLost_ = false;
        ++changes_;  // back: whatever happened meanwhile is read again
      }
      continue;
    }
    bool changed = false;
    const records::StoreResult r = waiter_->WaitForProductionLineChange(slice, changed);
    if (!r.Ok()) {
      waiterLost_ = true;
      // This also ends the loop, as the count no longer equals `seen`. Later calls take the
      // reconnect branch, so one loss is reported once, not on every slice.
      ++changes_;  // the page says what the reader finds
    } else if (changed) {
      ++changes_;
    }
  }
  return changes_.load();
}

void StoreProductionLineSource::Wake() {
  // Interrupts nothing by itself: a waiting thread sees the new count when its current slice ends.
  ++wakes_;
}

}  // namespace brevant::dashboard
