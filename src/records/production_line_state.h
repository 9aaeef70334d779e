#pragma once
// The line's live state as the store keeps it, beside the attempts: each
// station's ports, written as they go (port_state, migration 2), and the
// figures a dashboard reads from both. The writers are the stations (a
// port's state at most 4 times a second, a heartbeat every 2 s while idle:
// port_state_pacer.h); the reader is the dashboard, woken by the store
// (PostgreSQL: LISTEN brevant_line, notified by triggers; SQLite: the
// tables' change marks polled every 0.5 s).
//
// A row's updated_ms moves on every write, heartbeats included; changed_ms
// only when what a page shows changed (state, progress, cause, board) or the
// station came back. Only changed_ms wakes a dashboard, so idle heartbeats
// cost it nothing. Both are the store's clock (production_line_sql.h kNow), never the
// station's: on PostgreSQL a station whose clock is off still shows as
// seen, or not, as it is.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/attempt_record.h"

namespace brevant::records {

struct PortStateRow {
  std::string station;
  std::string port;
  std::string state = "waiting";  // waiting, flashing, ok, failed, stopped (its station ended)
  int percent = 0;
  std::string cause;        // failed: why
  std::string executeText;  // the board's, byte for byte
  std::optional<std::uint64_t> serial;
  std::int64_t updatedMs = 0;
  std::int64_t changedMs = 0;
};

// What the dashboard asks: the attempts of the last `backMs` by the
// store's clock, and those of `lot` (when given) whenever they ended.
struct ProductionLineQuery {
  std::int64_t backMs = 0;
  std::string lot;
};

// The line as the store has it: its clock now, the ports, and the attempts
// the query asked for (in the order they ended). board_counts.h counts
// them; the dashboard shows the counts.
struct ProductionLineSnapshot {
  std::int64_t nowMs = 0;           // the store's clock when it was read
  std::vector<PortStateRow> ports;  // by station, then port
  std::vector<AttemptRecord> attempts;
};

}  // namespace brevant::records
