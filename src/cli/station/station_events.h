#pragma once
// The station's event stream (station --json): one JSON object per line, for
// a dashboard or a factory system. Every line has "event" (arrived,
// progress, result, totals), "port", "station" and "time" (UTC with
// milliseconds); a board's lines carry its number at the station, "board".
// Pure formatting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "records/board_counts.h"
#include "update/board_update.h"

namespace brevant::cli {

struct StationEventHead {
  std::optional<std::string> port;  // empty: the station as a whole (JSON null)
  std::string station;
  std::chrono::system_clock::time_point time;
};

// A board has come on its port.
std::string ArrivedEventJson(const StationEventHead& head, unsigned board);

// Every 10 % of a board's image acknowledged: "bytes" of "total".
std::string ProgressEventJson(const StationEventHead& head, unsigned board, unsigned attempt,
                              std::uint32_t bytes, std::uint32_t total);

// An attempt at a board ended: the fields of `flash --json` (FlashJson),
// "attempt" among them.
std::string ResultEventJson(const StationEventHead& head, unsigned board, const BoardJob& job,
                            const BoardOutcome& outcome);

// The station's counts (ok, failed and retrying boards, attempts, failed
// attempts, first-pass yield: board_counts.h): after each board (its port), and once at the end
// ("final": true, no port), and (no port) whenever the records store is
// lost or back. `recordsFailure`: why the station stopped taking boards for
// its records (empty: it did not); `recordsWaiting`: why no new board starts
// until the records store is back (empty: it is there); "hooks_failed":
// the boards whose recipe hook failed.
struct StationTotalsEvent {
  records::BoardCounts counts;  // board_counts.h
  std::string recordsFailure;
  bool final = false;
  std::string recordsWaiting;
  unsigned hooksFailed = 0;  // boards whose recipe hook failed (board_hook.h)
};
std::string TotalsEventJson(const StationEventHead& head, const StationTotalsEvent& totals);

}  // namespace brevant::cli
