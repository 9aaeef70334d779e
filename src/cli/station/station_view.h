#pragma once
// What `brevant-cli station` shows of each port and of the whole run. Pure
// formatting.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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
  unsigned board = 0;  // the board's number at this station, from 1
  std::optional<std::uint64_t> serial;
  unsigned attempt = 1;  // the attempt that ended it (--retries)
  std::string cause;     // kFailed: why
};

// One port's live line, at most `columns` wide (0: no limit), coloured on a
// terminal (`colour`): "[1] ttyUSB0  ok #3 serial 1042 — remove the board".
std::string StationPortLine(const StationPortView& view, std::size_t portWidth, std::size_t columns,
                            bool colour);

// "ok 12  failed 1  96 boards/h  0:08:07 since start". Boards per hour count
// every board that ended, from the start.
std::string StationTotalsLine(unsigned ok, unsigned failed, double secondsSinceStart);

// The end of one board, as a line: "ok #3 serial 1042 — remove the board".
std::string StationResultText(const StationPortView& view);

}  // namespace brevant::cli
