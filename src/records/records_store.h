#pragma once
// The records store: where a line keeps every attempt's record and takes
// its serial numbers. One interface, two engines, one file each:
//   sqlite_store.cpp    SQLite, a database file on one machine
//   postgres_store.cpp  PostgreSQL, one server for a line of stations
// (on Windows, win32/records_engines.cpp: neither is built there).
//
// The schema is made and upgraded only by Init, run by the store's owner
// (`brevant-cli records init`): numbered migrations, each applied once and
// noted in brevant_schema, so Init is safe to run again. A station only
// checks that the schema is the one it knows (CheckSchema), takes numbers
// and inserts records; on PostgreSQL that is all the role brevant_station
// may do (README: "A line of stations").
//
// Serial numbers: the pool holds the next number and, optionally, the last.
// TakeNumber moves the pool on by one and notes the number as taken by its
// station and port, in one transaction, under the unique constraint on the
// number: two stations never get the same number, and the pool only moves
// forward. Inserting an attempt with a number marks the number used (a
// result "ok") or failed (anything else; a later ok attempt still makes it
// used), in the same transaction. A number taken with no attempt for more
// than an hour is void (a station that died mid-board): reports list it,
// and it is never handed out again.
//
// Clocks: the times rules depend on (a number's taking, a port state's
// writing) and the "now" they are read against are the store's: the
// server's on PostgreSQL, whatever clock each station has; this machine's
// on SQLite, which serves one machine. A record's own start and end are
// its station's.
//
// Every statement is prepared with its values bound: no text from a device,
// a file or an option is ever part of SQL text.
//
// Waits: every call is bounded (store_waits.h): a lock another session
// holds, a server that does not answer (stopped, cut off) or a connection
// that cannot be made ends the call with kTimedOut or kUnreachable within
// its bound, and Interrupt ends any wait at once.
//
// Threads: one store is used by one thread at a time (the caller locks);
// Interrupt and Resume from any thread, never both at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/attempt_record.h"
#include "records/production_line_state.h"
#include "records/records_url.h"

namespace brevant::records {

// This program's schema: the number of the last migration it knows.
inline constexpr int kSchemaVersion = 4;

enum class StoreProblem {
  kNone,
  kUnreachable,  // no connection could be made
  kLost,         // the connection broke while in use
  kExhausted,    // the serial pool has no number left
  kNoSchema,     // the schema is missing or older than this program
  kNewerSchema,  // the schema is newer than this program
  kRefused,      // the server refused the statement (rights, constraint, ...)
  kTimedOut,     // no answer within the bound (a lock held elsewhere, a stopped server)
  kInterrupted,  // the wait was interrupted (Interrupt: a Ctrl-C)
  kUnavailable,  // this build keeps no records store
  kDuplicate,    // an ok record whose number another board's ok record holds:
                 // stored as a records failure that names the number
};

struct StoreResult {
  StoreProblem problem = StoreProblem::kNone;
  std::string message;  // for people; never holds a password
  bool Ok() const { return problem == StoreProblem::kNone; }
};

struct NumberTake {
  StoreResult status;
  std::optional<std::uint64_t> number;
};

struct PoolSpec {
  std::optional<std::uint64_t> first;  // none: 1 for a new pool, else the pool as it is
  std::optional<std::uint64_t> last;   // none: no end (a new pool), else as it is
};

struct InitReport {
  StoreResult status;
  int versionBefore = 0;  // 0: a new store
  int versionAfter = 0;
  std::vector<std::string> done;  // what Init did, one line each
};

// What a report reads.
struct AttemptQuery {
  std::optional<std::int64_t> sinceMs;
  std::optional<std::string> lot;
  std::optional<std::uint64_t> serial;
  // A SHA-256 (lower-case hex): the attempts whose file or sent image had it.
  std::optional<std::string> image;
};

struct TakenNumber {
  std::uint64_t serial = 0;
  std::string station;
  std::string port;
  std::int64_t takenMs = 0;
};

class RecordsStore {
 public:
  virtual ~RecordsStore() = default;

  // Connects, or connects again after a loss.
  virtual StoreResult Connect() = 0;
  // Whether the schema is this program's (kNoSchema: "run records init").
  virtual StoreResult CheckSchema() = 0;
  // The owner: makes or upgrades the schema and the pool.
  virtual InitReport Init(const PoolSpec& pool) = 0;

  virtual NumberTake TakeNumber(const std::string& station, const std::string& port) = 0;
  // Stores the attempt once per id (a second insert of one id changes
  // nothing). An ok attempt whose number another board's ok attempt
  // already carries is stored, in the same transaction, as a records
  // failure naming the number and its holder: kDuplicate.
  virtual StoreResult Insert(const AttemptRecord& record) = 0;
  // Whether another board holds `serial` here, asked before the erase: an
  // ok attempt carries it, or (a number not from this store's pool: a
  // serial file's) the pool handed it out. `holder`: its station and port.
  virtual StoreResult NumberHolder(std::uint64_t serial, bool fromPool,
                                   std::optional<TakenNumber>& holder) = 0;

  virtual StoreResult Attempts(const AttemptQuery& query, std::vector<AttemptRecord>& out) = 0;
  // Numbers taken more than `ageMs` ago by the store's clock that no
  // attempt ever used: void (with kVoidAfterMs).
  virtual StoreResult VoidNumbers(std::int64_t ageMs, std::vector<TakenNumber>& out) = 0;

  // The line's live state (production_line_state.h). A station writes its ports';
  // a dashboard reads the line and waits for its changes.
  // `changed`: what a page shows changed, or the port's first write (else a
  // heartbeat). The row's times are ignored: the store stamps its own.
  virtual StoreResult WritePortState(const PortStateRow& row, bool changed) = 0;
  virtual StoreResult ReadProductionLine(const ProductionLineQuery& query,
                                         ProductionLineSnapshot& out) = 0;
  // Whether the line changed since the last call, waiting up to `maxWaitMs`
  // for it (the first call only marks where the line is). PostgreSQL is told
  // by the server; SQLite is asked, every kProductionLinePollMs at most.
  virtual StoreResult WaitForProductionLineChange(int maxWaitMs, bool& changed) = 0;

  // Ends the wait under way at once, and every later one, with
  // kInterrupted, until Resume. A statement whose wait is ended may or may
  // not have taken effect: a number taken then is only void, and a record
  // sent again is stored once.
  virtual void Interrupt() = 0;
  virtual void Resume() = 0;
};

inline constexpr int kProductionLinePollMs = 500;

// The store the URL names, not yet connected.
std::unique_ptr<RecordsStore> MakeRecordsStore(const RecordsUrl& url);

// A number is void when taken this long ago with no attempt.
inline constexpr std::int64_t kVoidAfterMs = 3600 * 1000;

}  // namespace brevant::records
