#pragma once
// What `brevant-cli flash` shows of each board while it updates several at
// once: the board's state (BoardView), its line in the live display of
// several boards (terminal/board_display.h) with gang's words, the totals
// line, and the summary table at the end. Pure formatting: the caller
// decides when to print.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/terminal/board_display.h"

namespace brevant::cli {

struct BoardView {
  std::string port;
  std::string executeText;  // the device's execute text, empty until it came
  std::string step;         // what the board is at: "connecting", "erasing", ...
  std::uint32_t bytes = 0;  // acknowledged so far
  std::uint32_t total = 0;  // the image's size
  double seconds = 0;       // the transfer's time so far, or in all once finished
  bool writing = false;     // the transfer runs: show progress
  bool finished = false;
  int exitCode = 0;
  std::string result;                   // the JSON result name once finished: "ok", "write", ...
  std::string message;                  // why it failed
  std::optional<std::uint64_t> serial;  // --serial-file: the number the board took
};

// The board's line of the live display: the step or the progress, then
// "ok  40960 B in 3.8 s  10.6 KiB/s" or "FAILED (write, exit 7)" with its cause.
DisplayPort GangDisplayPort(const BoardView& board);

// "ok 1  failed 1  under way 2".
std::vector<DisplayField> GangTotals(const std::vector<BoardView>& boards);

// The table at the end: one row per board in the given order, then which
// boards failed and why. With `columns` (0: no limit) no line is wider where
// the figures fit (62 columns and more; narrower terminals wrap the rows): the
// port and the execute text are shortened, a long reason goes on over lines.
std::string SummaryTable(const std::vector<BoardView>& boards, std::size_t columns = 0);

}  // namespace brevant::cli
