/*
 * Puts one store and one spool behind a single mutex and decides, from each store result, whether
 * to retry, to give the store up for now or to go on. TakeNumber, NumberHolder and Keep share one
 * pattern: a call, one reconnection and second call on a broken connection, then the lost state,
 * in which they no longer touch the store. Only Ready clears that state. Methods ending in Locked
 * expect the mutex to be held already, as it is not recursive.
 */
#include "records/records_keeper.h"

#include <algorithm>

namespace brevant::records {
namespace {

// A connection found broken: made again at once, and the call sent again.
bool IsLoss(StoreProblem p) {
  return p == StoreProblem::kLost || p == StoreProblem::kUnreachable;
}

// The store is away: no new board until it is back.
bool IsAway(StoreProblem p) {
  return IsLoss(p) || p == StoreProblem::kTimedOut;
}

}  // namespace

RecordsKeeper::RecordsKeeper(std::unique_ptr<RecordsStore> store, Spool spool)
    : store_(std::move(store)), spool_(std::move(spool)) {}

StoreResult RecordsKeeper::Start() {
  std::lock_guard lock(mutex_);
  if (StoreResult r = store_->Connect(); !r.Ok()) return r;
  if (StoreResult r = store_->CheckSchema(); !r.Ok()) return r;
  const SyncOutcome sync = SyncLocked();
  return sync.status;
}

NumberTake RecordsKeeper::TakeNumber(const std::string& station, const std::string& port) {
  std::lock_guard lock(mutex_);
  if (lost_) return {lostBecause_, {}};
  NumberTake take = store_->TakeNumber(station, port);
  // When the reconnection fails, take still holds the first failure, and that is what LostLocked
  // records.
  if (IsLoss(take.status.problem) && ReconnectedLocked()) take = store_->TakeNumber(station, port);
  if (IsAway(take.status.problem)) LostLocked(take.status);
  return take;
}

StoreResult RecordsKeeper::NumberHolder(std::uint64_t serial, bool fromPool,
                                        std::optional<TakenNumber>& holder) {
  std::lock_guard lock(mutex_);
  // Cleared before the early return, so that an old holder is not read as an answer while the
  // store is lost.
  holder.reset();
  if (lost_) return lostBecause_;
  StoreResult r = store_->NumberHolder(serial, fromPool, holder);
  if (IsLoss(r.problem) && ReconnectedLocked()) r = store_->NumberHolder(serial, fromPool, holder);
  if (IsAway(r.problem)) LostLocked(r);
  return r;
}

KeepOutcome RecordsKeeper::Keep(const AttemptRecord& record) {
  std::lock_guard lock(mutex_);
  KeepOutcome out;
  // A failed append does not stop the insert: the record can still be stored, with spooled false
  // and the reason left in message.
  if (std::string why = spool_.Append(record); !why.empty()) {
    out.message = why;
  } else {
    out.spooled = true;
  }
  if (lost_) {
    out.message = lostBecause_.message;
    return out;
  }
  StoreResult r = store_->Insert(record);
  if (IsLoss(r.problem) && ReconnectedLocked()) r = store_->Insert(record);
  if (r.problem == StoreProblem::kDuplicate) {
    out.duplicate = true;
    out.message = r.message;
    // Cleared so that a duplicate goes on to MarkSent as a stored record; left as a failure, it
    // would stay unsent in the spool.
    r = {};
  }
  if (!r.Ok()) {
    if (IsAway(r.problem)) LostLocked(r);
    out.interrupted = r.problem == StoreProblem::kInterrupted;
    out.message = r.message;
    return out;
  }
  out.stored = true;
  if (out.spooled) {
    // Stored: a mark that cannot be written only means it is sent again,
    // and the store keeps it once.
    spool_.MarkSent(record.id);
  }
  return out;
}

Readiness RecordsKeeper::Ready(KeeperClock::time_point now) {
  std::lock_guard lock(mutex_);
  if (!lost_) return {true, {}, now};
  if (now < nextTry_) return {false, lostBecause_, nextTry_};
  StoreResult r = store_->Connect();
  if (r.Ok()) r = store_->CheckSchema();
  if (r.Ok()) {
    lost_ = false;
    backoff_ = kFirstRetry;
    const SyncOutcome sync = SyncLocked();
    if (sync.status.Ok()) return {true, {}, now};
    r = sync.status;
  }
  // SyncLocked may have called LostLocked, which sets nextTry_ to the clock's epoch; setting it
  // again below keeps the backoff in force.
  lost_ = true;
  lostBecause_ = r;
  nextTry_ = now + backoff_;
  // Failed connections in a row wait 1, 2, 4, 8, 16, then 30 s, as 32 is capped.
  backoff_ = std::min(backoff_ * 2, kLongestRetry);
  return {false, r, nextTry_};
}

bool RecordsKeeper::Lost() {
  std::lock_guard lock(mutex_);
  return lost_;
}

SyncOutcome RecordsKeeper::Sync() {
  std::lock_guard lock(mutex_);
  if (StoreResult r = store_->Connect(); !r.Ok()) return {r, 0, 0, 0};
  if (StoreResult r = store_->CheckSchema(); !r.Ok()) return {r, 0, 0, 0};
  return SyncLocked();
}

void RecordsKeeper::LostLocked(const StoreResult& why) {
  if (!lost_) backoff_ = kFirstRetry;
  lost_ = true;
  lostBecause_ = why;
  lostBecause_.problem = StoreProblem::kLost;
  // The next board waits for the store: its first try comes at once.
  nextTry_ = KeeperClock::time_point{};
}

bool RecordsKeeper::ReconnectedLocked() {
  return store_->Connect().Ok() && store_->CheckSchema().Ok();
}

SyncOutcome RecordsKeeper::SyncLocked() {
  SyncOutcome out;
  SpoolContent content;
  if (std::string why = spool_.Read(content); !why.empty()) {
    out.status = {StoreProblem::kRefused, why};
    return out;
  }
  out.damaged = content.damaged;
  out.left = content.unsent.size();
  for (const AttemptRecord& r : content.unsent) {
    const StoreResult stored = store_->Insert(r);
    if (!stored.Ok()) {
      if (IsAway(stored.problem)) LostLocked(stored);
      out.status = stored;
      return out;
    }
    // Marked one by one, so a sync that stops early leaves only the rest: with 5 unsent and the
    // third insert failing, sent is 2 and left is 3.
    spool_.MarkSent(r.id);
    ++out.sent;
    --out.left;
  }
  spool_.DropWhenAllSent();
  return out;
}

}  // namespace brevant::records
