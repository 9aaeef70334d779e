/*
 * Carries port states from Set to the store on one background thread. Set only hands the row to
 * the pacer and wakes Loop, which takes what is due and passes it to Write; rows that fail go back
 * to the pacer until the backoff ends. The mutex guards the pacer and the flags but is never held
 * during a store call. Finish joins the thread first, then uses the store itself.
 */
#include "records/port_state_writer.h"

#include <algorithm>

namespace brevant::records {
namespace {

std::int64_t WallMsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

PortStateWriter::PortStateWriter(std::unique_ptr<RecordsStore> store,
                                 PortStateWriterOptions options)
    : options_(std::move(options)),
      store_(std::move(store)),
      pacer_(options_.gap, options_.heartbeat),
      backoff_(options_.firstRetry) {
  // The clock must be in place before the thread starts, since Write calls it unchecked.
  if (!options_.wallMs) options_.wallMs = WallMsNow;
  thread_ = std::thread([this] { Loop(); });
}

PortStateWriter::~PortStateWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PortStateWriter::Finish(const std::vector<PortStateRow>& rows) {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // The thread is gone: the store is this caller's now.
  std::vector<PacedWrite> writes;
  for (const PortStateRow& row : rows) writes.push_back({row, true});
  std::size_t done = 0;
  if (Write(writes, done)) return true;
  // A connection lost since the thread's last write: once more, anew.
  {
    std::lock_guard lock(mutex_);
    connected_ = false;
  }
  // Rows already stored are dropped, so the second try sends only the rest.
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(done));
  done = 0;
  return Write(writes, done);
}

void PortStateWriter::Set(const PortStateRow& row) {
  {
    std::lock_guard lock(mutex_);
    pacer_.Set(row);
    set_ = true;
  }
  cv_.notify_all();
}

PortStateWriter::Counts PortStateWriter::Written() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void PortStateWriter::Loop() {
  using Clock = PortStatePacer::Clock;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stop_) return;
    const Clock::time_point now = Clock::now();
    // Only a stop ends this wait; a Set meanwhile just replaces the port's state in the pacer.
    if (!connected_ && now < retryAt_) {
      // The store is away: nothing is tried before its backoff has passed.
      cv_.wait_until(lock, retryAt_, [this] { return stop_; });
      continue;
    }
    std::vector<PacedWrite> due = pacer_.Take(now);
    if (due.empty()) {
      // A new state may be due before the time slept towards, so Set ends the wait and the pacer
      // is asked again.
      const auto woken = [this] { return stop_ || set_; };
      if (const auto next = pacer_.Next()) {
        cv_.wait_until(lock, *next, woken);
      } else {
        cv_.wait(lock, woken);
      }
      set_ = false;
      continue;
    }
    lock.unlock();
    std::size_t done = 0;
    const bool ok = Write(due, done);
    lock.lock();
    counts_.written += static_cast<unsigned>(done);
    if (ok) {
      backoff_ = options_.firstRetry;
      continue;
    }
    // With three rows due and the second failing, done is 1: one counts as written, two as failed,
    // and those two go back.
    counts_.failed += static_cast<unsigned>(due.size() - done);
    for (std::size_t i = done; i < due.size(); ++i) pacer_.Unwritten(due[i]);
    connected_ = false;
    retryAt_ = Clock::now() + backoff_;
    // From the defaults the waits run 1, 2, 4, 8, 16, then 30 s, until a full success resets them.
    backoff_ = std::min(backoff_ * 2, options_.longestRetry);
  }
}

bool PortStateWriter::Write(std::vector<PacedWrite>& writes, std::size_t& done) {
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    connected = connected_;
  }
  if (!connected) {
    if (!store_->Connect().Ok()) return false;
    std::lock_guard lock(mutex_);
    connected_ = true;
  }
  for (PacedWrite& w : writes) {
    PortStateRow& row = w.row;
    row.updatedMs = options_.wallMs();
    std::int64_t& changed = changedMs_[row.station + '\n' + row.port];
    // Zero means this writer has not yet stamped the port, so its first write counts as a change;
    // later heartbeats repeat the stored time.
    const bool shownChanged = w.changed || changed == 0;
    if (shownChanged) changed = row.updatedMs;
    row.changedMs = changed;
    if (!store_->WritePortState(row, shownChanged).Ok()) return false;
    ++done;
  }
  return true;
}

}  // namespace brevant::records
