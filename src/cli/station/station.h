#pragma once
// brevant-cli station: a production station. Each port runs a loop: wait for
// a board, flash it, show its result, wait for it to go, and again.
//
// A board comes when its port appears (checked every poll interval, 150 ms)
// and it goes when the port disappears. A board is known by its port's
// identity (platform/port_identity.h), not its path: a port replaced or
// re-plugged between two looks, or a board plugged in while the last one
// was still ending, is a new board. A port that stays (a fixed adapter, a
// network port) takes its next board when the operator presses Enter (one
// port) or the port's number key (several ports). A failure ends only that
// board; the other ports go on. A transient failure (exit 6, 7, 8) is tried
// again up to `retries` times, after `retryPause`, keeping the board's
// number; every attempt is one record.
//
// Records fail safe: a record that cannot be written (the update log, the
// serial file, the records store's spool, a store that refuses it or has
// no number left: exit 10) stops the station taking boards, for good: the
// boards under way finish, and the station stays stopped for its records
// (StationOutcome::recordsFailure; its display says so in red, its event
// stream in its totals) until it is interrupted.
//
// A records store (--records) lost mid-run only holds the station: the
// board under way finishes and its record waits in the spool; no new board
// starts until the keeper's readiness says the store is back (tried again
// with its backoff). The display's alert and the event stream's totals say
// so while it lasts. A board that found the store lost when it was to take
// its number was not erased: once the store is back it is tried again, as
// its next attempt, while it is on its port.
//
// With --records, each port's state (waiting, flashing with its percent, ok,
// failed with its cause) also goes to the store's live state, paced by the
// writer (records/port_state_writer.h); a port that stops keeps its last.
//
// The first Interrupt stops taking new boards and lets the boards under way
// finish; the second interrupts them (and any wait for a record's lock).
//
// Its rules are station_policy.h; each port's loop of boards is a
// PortRunner (port_runner.h); what it shows, on the screen, off a terminal
// and in the event stream, is station_view.h.
//
// Threads: one per port, a printer and a key reader; Run joins them all.
// Interrupt from any thread.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/port_state_writer.h"
#include "records/records_keeper.h"
#include "update/board_update.h"

namespace brevant::cli {

struct StationOptions {
  std::FILE* out = stdout;      // the lines (nullptr: none)
  std::FILE* events = nullptr;  // the event stream, one JSON object per line (nullptr: none)
  bool outIsTerminal = false;   // the live display: a terminal whose foreground this is
  bool colour = false;          // results in green and red on the live display
  std::function<std::size_t()> columns;
  bool quiet = false;
  int detail = 0;            // -v, -vv: the boards' detail lines on standard error
  std::string logPath;       // --log: one line per board
  int keysFd = -1;           // the operator's keys (standard input); -1: none
  bool keysOffered = false;  // keysFd is a terminal: the keys are shown to the operator
  std::chrono::milliseconds pollInterval{150};
  int retries = 0;  // --retries: more attempts at a board after exit 6, 7 or 8
  std::chrono::milliseconds retryPause{1000};
  // --records: the store every attempt's record goes to (none: no store);
  // the jobs take their numbers from it (TakeNumbersFrom).
  records::RecordsKeeper* records = nullptr;
  std::string recordsUrl;
  // --records: each port's live state as it changes, for a dashboard (none:
  // not written). Set under the station's lock, never waiting for the store.
  records::PortStateWriter* liveState = nullptr;
};

struct StationOutcome {
  // 0; else EXIT_RECORDS when the station stopped for its records, or the
  // code of the first board that failed.
  int exitCode = 0;
  unsigned ok = 0;
  unsigned failed = 0;
  unsigned hooksFailed = 0;    // boards whose recipe hook failed
  std::string recordsFailure;  // why the station stopped for its records; empty: it did not
};

class Station {
 public:
  // One job per port: the port and what every board on it gets.
  Station(std::vector<BoardJob> jobs, StationOptions options);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  StationOutcome Run();
  // The first call stops taking new boards; the next ones interrupt the
  // boards under way with `exitCode`.
  void Interrupt(int exitCode);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant::cli
