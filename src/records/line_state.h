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
// cost it nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brevant::records {

struct PortStateRow {
  std::string station;
  std::string port;
  std::string state = "waiting";  // waiting, flashing, ok, failed
  int percent = 0;
  std::string cause;        // failed: why
  std::string executeText;  // the board's, byte for byte
  std::optional<std::uint64_t> serial;
  std::int64_t updatedMs = 0;
  std::int64_t changedMs = 0;
};

// What the dashboard asks: the totals over the attempts since `sinceMs`
// (the shift) or of one lot, the hours since `hoursSinceMs`.
struct LineQuery {
  std::int64_t sinceMs = 0;
  std::string lot;  // empty: every lot since sinceMs
  std::int64_t hoursSinceMs = 0;
  int topCauses = 5;
};

struct HourFigures {
  std::int64_t hour = 0;  // hours since 1970, UTC
  unsigned ok = 0;
  unsigned failed = 0;
};

struct CauseFigures {
  std::string result;
  int exitCode = 0;
  unsigned count = 0;
};

struct LineFigures {
  std::vector<PortStateRow> ports;  // by station, then port
  unsigned ok = 0;
  unsigned failed = 0;
  unsigned firstAttempts = 0;
  unsigned firstAttemptsOk = 0;
  std::int64_t firstStartedMs = 0;   // of the totals' attempts; 0: none
  std::vector<HourFigures> hours;    // only hours with attempts, in order
  std::vector<CauseFigures> causes;  // most frequent first
};

}  // namespace brevant::records
