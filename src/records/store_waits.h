#pragma once
// How long the records store may keep its caller waiting (records_store.h).
// Two kinds of work, two sets of bounds:
//   the line's: a station takes a number, stores a record, writes a port's
//     state, checks the schema; a board in DFU mode waits for the number,
//     so its bounds are seconds. Taking a number holds the pool's row for
//     well under a millisecond; a lock held for 2 s is another session
//     holding it (a transaction left open), not a busy line.
//   the owner's: `records init` (its migrations, and the lock that keeps two
//     inits apart), a report's and a dashboard's reads over many records.
// lockMs and statementMs are the server's own bounds (lock_timeout,
// statement_timeout, set on every session); answerMs is this side's,
// which ends the wait for a server that cannot answer at all (stopped, or
// cut off without closing the connection). A connection is given
// kConnectWaitMs, authentication included, unless the URL's
// connect_timeout says otherwise.

namespace brevant::records {

struct StoreWaits {
  int lockMs;
  int statementMs;
  int answerMs;
};

inline constexpr StoreWaits kProductionLineWaits{2000, 4000, 5000};
inline constexpr StoreWaits kOwnerWaits{30000, 60000, 65000};
inline constexpr int kConnectWaitMs = 5000;

}  // namespace brevant::records
