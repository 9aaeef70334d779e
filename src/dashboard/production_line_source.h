#pragma once
// What the dashboard reads: the line as it is now. Read-only, one interface,
// two kinds of source:
//   - memory_production_line_source.h: a line held in memory, set by the caller (tests,
//     the benchmark, the page's picture);
//   - store_production_line_source.h: the records store (the ports' live state and the
//     attempts), on SQLite or PostgreSQL.
//
// A source counts its changes: WaitForChange returns as soon as the count
// has moved past what the caller has seen, or at the deadline, so a reader
// wakes once per change and never polls a source that can tell it.
//
// Times are milliseconds since 1970, UTC. "Now" is the caller's: a view is
// read for a given moment, so tests need no clock of their own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/board_counts.h"

namespace brevant::dashboard {

// A port's state as its station last wrote it.
enum class PortState {
  kWaiting,   // no board, or a board that has not begun
  kFlashing,  // a board under way, with its progress
  kOk,        // the last board ended ok
  kFailed,    // the last board failed, with its cause
  kStopped,   // its station ended (Ctrl-C, SIGTERM, its service stopped)
};

// A port silent for this long (no state, no heartbeat) shows as not seen,
// unless its station said it stopped. A station silent for its --retire
// hours leaves the page.
inline constexpr std::int64_t kNotSeenAfterMs = 10'000;
inline constexpr std::int64_t kRetireAfterMs = 12 * 3'600'000;

struct PortTile {
  std::string station;
  std::string port;
  PortState state = PortState::kWaiting;
  int percent = 0;          // kFlashing: 0 to 100
  std::string cause;        // kFailed: why, for people
  std::string executeText;  // the board's, as it sent it (any bytes)
  std::optional<std::uint64_t> serial;
  std::int64_t updatedMs = 0;  // when its station last wrote it (the store's clock)
};

// The totals of the shift (the last `spanMs`) or of one lot.
struct ProductionLineTotals {
  std::string lot;              // empty: the shift
  std::int64_t spanMs = 0;      // the shift's length; 0 with a lot
  records::BoardCounts counts;  // boards and attempts (records/board_counts.h)
  // Ok boards per hour, once the figures mean something (kRateAfterMs and
  // kRateAfterBoards); empty before.
  std::optional<double> okPerHour;
};

inline constexpr std::int64_t kRateAfterMs = 10 * 60 * 1000;
inline constexpr unsigned kRateAfterBoards = 10;

struct HourCount {
  std::int64_t startMs = 0;  // the hour's start, UTC
  unsigned ok = 0;           // boards whose last attempt ended in the hour
  unsigned failed = 0;
};

// One station's totals, as the line's.
struct StationTotals {
  std::string station;
  records::BoardCounts counts;
};

struct CauseCount {
  std::string cause;  // the result word ("write", "timeout") and its exit code
  unsigned count = 0;
};

struct ProductionLineView {
  std::int64_t nowMs = 0;
  std::vector<PortTile> tiles;  // by station, then port
  ProductionLineTotals totals;
  std::vector<StationTotals> stations;  // by name: those with a tile or a board in the totals
  std::vector<HourCount> hours;         // the last 24, oldest first, the current one last
  std::vector<CauseCount> causes;       // most frequent first
};

inline constexpr std::size_t kChartHours = 24;
inline constexpr std::size_t kTopCauses = 5;

// One attempt in a unit's history.
struct UnitAttempt {
  std::int64_t endedMs = 0;
  std::string station;
  std::string port;
  std::string lot;
  std::string executeText;
  std::string result;  // "ok", "write", ...
  int exitCode = 0;
  std::string message;
  int attempt = 1;
  std::string fileSha256;   // the file's image, as a recipe pins it
  std::string imageSha256;  // what the board got, its number stamped in
};

struct SourceStatus {
  bool ok = true;
  std::string message;  // why not, for people
};

class ProductionLineSource {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~ProductionLineSource() = default;

  // The line at `nowMs`.
  virtual SourceStatus Read(std::int64_t nowMs, ProductionLineView& out) = 0;
  // Every attempt of the unit with this serial number, oldest first.
  virtual SourceStatus History(std::uint64_t serial, std::vector<UnitAttempt>& out) = 0;
  // The count of changes so far, once it differs from `seen`, at `deadline`,
  // or when Wake is called.
  virtual std::uint64_t WaitForChange(std::uint64_t seen, Deadline deadline) = 0;
  // Ends a WaitForChange under way at once (any thread): the reader stops.
  virtual void Wake() = 0;
};

// Whether a tile's station has been silent past kNotSeenAfterMs at `nowMs`,
// and for how many whole seconds; never for a stopped port.
std::optional<std::int64_t> NotSeenSeconds(const PortTile& tile, std::int64_t nowMs);

// "waiting", "flashing", "ok", "failed", "stopped": the word the page and
// its data use.
const char* PortStateWord(PortState state);

}  // namespace brevant::dashboard
