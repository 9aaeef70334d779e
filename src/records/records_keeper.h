#pragma once
// What a run that keeps records holds: its store and its spool. Every record
// goes to the spool first (on disk before anything else), then to the store,
// and is then marked sent; a record the store did not take waits in the
// spool and is sent at the next start, on the next reconnection, or by
// `brevant-cli records sync`.
//
// A connection found broken when a number is taken or a record sent (a
// server restarted since) is made again at once, and the statement sent
// again: a number taken twice that way is only void, and a record is stored
// once. A store that cannot be reached then is lost: it is tried again
// before each new board, no sooner than its backoff allows (1 s, doubling
// to 30 s); until then Ready says no, and no new board starts. The caller
// owns the clock: Ready takes the time.
//
// Every store call is bounded (store_waits.h). A store that did not answer
// in time is lost as well, without the immediate second try: the caller
// has waited its bound already. An interruption (Interrupt) ends the store's
// wait under way and every later one until Resume; it loses nothing: a
// record then waits in the spool.
//
// Threads: any; one mutex keeps the store to one caller at a time (a
// station's ports share one keeper).

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "records/records_store.h"
#include "records/spool.h"

namespace brevant::records {

using KeeperClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kFirstRetry{1000};
inline constexpr std::chrono::milliseconds kLongestRetry{30000};

struct KeepOutcome {
  bool spooled = false;      // on disk in the spool
  bool stored = false;       // in the store
  std::string message;       // why not, when either is false
  bool interrupted = false;  // not stored: the store's wait was interrupted
  // Stored, but as a records failure: another board's ok record holds its
  // number (message names it).
  bool duplicate = false;
};

struct SyncOutcome {
  StoreResult status;       // the first failure, which ended the sync
  std::size_t sent = 0;     // records sent now
  std::size_t left = 0;     // records still unsent
  std::size_t damaged = 0;  // lines of the spool that are no record (cut short by a crash)
};

struct Readiness {
  bool ready = false;
  StoreResult status;               // why not
  KeeperClock::time_point nextTry;  // when it is tried again
};

class RecordsKeeper {
 public:
  RecordsKeeper(std::unique_ptr<RecordsStore> store, Spool spool);

  // At start: connects, checks the schema and sends what the spool holds.
  // Not Ok: the run does not start (the store is unreachable, or its schema
  // is not this program's).
  StoreResult Start();
  NumberTake TakeNumber(const std::string& station, const std::string& port);
  // Whether another board holds the number (RecordsStore::NumberHolder).
  StoreResult NumberHolder(std::uint64_t serial, bool fromPool, std::optional<TakenNumber>& holder);
  KeepOutcome Keep(const AttemptRecord& record);
  // Whether a new board may start now; a lost store is tried again once its
  // backoff has passed, and what the spool holds is then sent.
  Readiness Ready(KeeperClock::time_point now);
  // Whether the store is lost now (records wait in the spool until it is
  // back).
  bool Lost();
  SyncOutcome Sync();
  // Ends the store's wait under way, and every later one, until Resume
  // (any thread, without the keeper's lock; not both at once).
  void Interrupt() { store_->Interrupt(); }
  void Resume() { store_->Resume(); }

  const Spool& SpoolFile() const { return spool_; }

 private:
  void LostLocked(const StoreResult& why);
  // After a loss found in use: connected again at once, with the schema
  // checked.
  bool ReconnectedLocked();
  SyncOutcome SyncLocked();

  std::mutex mutex_;
  const std::unique_ptr<RecordsStore> store_;
  Spool spool_;
  bool lost_ = false;
  StoreResult lostBecause_;
  std::chrono::milliseconds backoff_{kFirstRetry};
  KeeperClock::time_point nextTry_{};
};

}  // namespace brevant::records
