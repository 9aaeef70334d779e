#pragma once
// What `brevant-cli station` says of each port and of the whole run: the
// port's state as the station keeps it (StationPortView), its line in the
// live display of several boards (terminal/board_display.h), the line off a
// terminal, and the totals. Pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal/board_display.h"
#include "records/board_counts.h"
#include "records/production_line_state.h"

namespace brevant::cli {

enum class StationState { kWaiting, kWorking, kOk, kFailed, kStopped };

struct StationPortView {
  std::string port;
  int key = 0;  // the number key that starts its next board (0: Enter)
  StationState state = StationState::kWaiting;
  std::string step;  // kWorking: what the board is at
  std::string executeText;
  std::uint32_t bytes = 0;
  std::uint32_t total = 0;
  double seconds = 0;  // of the transfer so far
  bool writing = false;
  unsigned board = 0;    // the board's number at this station, from 1
  unsigned attempt = 1;  // of this board: 2 and more after a retry
  std::optional<std::uint64_t> serial;
  std::string cause;  // kFailed: why
  // kOk, kFailed: the board has gone and the station waits for the next; the
  // result stays until the next board comes.
  bool gone = false;
  // kOk, kFailed: how the recipe's hook ended ("on-ok hook: exit 0"), in red
  // when it failed; empty: none ran.
  std::string hook;
  bool hookFailed = false;
};

// The port's live state for a dashboard, as the store keeps it (station:
// the station's name): waiting, flashing with its percent (0 until the
// image is being written), ok, failed with its cause. None for a port that
// stopped: it keeps the state it had.
std::optional<records::PortStateRow> LiveStateOf(const StationPortView& view,
                                                 const std::string& station);

// The totals: boards and attempts, as board_counts.h counts them.
using StationTally = records::BoardCounts;

// What the operator sees on the totals line besides the figures.
struct StationHints {
  std::size_t ports = 1;     // the next-board key: Enter for one port, its number for several
  bool keys = false;         // keys are read from the terminal
  bool stopping = false;     // the first Ctrl-C: no new boards
  unsigned hooksFailed = 0;  // boards whose recipe hook failed: shown when any
};

// The port's line in the live display: waiting, the step or progress, or
// "ok #3 serial 1042 — remove the board" in green against
// "FAILED #3 serial 1042 — set the board aside" in red with its cause below.
DisplayPort StationDisplayPort(const StationPortView& view);

// The end of one board as one line (off a terminal):
// "ok #3 serial 1042 — remove the board",
// "FAILED #3 serial 1042: write, exit 7: … — set the board aside".
std::string StationResultText(const StationPortView& view);

// The totals line's fields: "ok 12  failed 1  first pass 92 %  96 ok boards/h
// 0:08:07 since start", then the stopping note and the keys. Boards per hour
// count the ok boards from the start, and only once the station has run
// kRateAfterSeconds and kRateAfterBoards have ended: before that a rate
// says little, and the counts say it all.
std::vector<DisplayField> StationTotals(const StationTally& tally, double secondsSinceStart,
                                        const StationHints& hints);
constexpr double kRateAfterSeconds = 600;
constexpr unsigned kRateAfterBoards = 10;

// The alert of a station stopped because a record (the log, the serial file)
// could not be kept: "records failed: CAUSE — end the station".
std::string RecordsAlertText(const std::string& cause);

// The alert while the records store is lost mid-run (not red: it passes
// once the store is back): "records store lost: CAUSE — no new board until
// it is back; its records wait in the spool".
std::string RecordsWaitingAlertText(const std::string& cause);

}  // namespace brevant::cli
