#pragma once
// What `brevant-cli flash` shows while it updates several boards at once:
// one live line per board, redrawn in place on a terminal, and a summary
// table at the end. Pure formatting: the caller decides when to print.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// One line for one board, the port padded to `portWidth`:
// "/dev/ttyUSB0  SIM-1.0           [#####.....]  50%  32768/65536 B  8.0 KiB/s  0:04 left".
// With `columns` (0: no limit) the line takes at most that many columns: the
// port keeps its end and the execute text its start, each shortened with an
// ellipsis where needed, and the progress is drawn in what is left.
std::string BoardLine(const BoardView& board, std::size_t portWidth, std::size_t columns = 0);

// The width that fits every board's port; with `columns` (0: no limit) at
// most a third of them, so that the rest of a line keeps its room.
std::size_t PortWidth(const std::vector<BoardView>& boards, std::size_t columns = 0);

// The columns `text` takes on a terminal: one per UTF-8 character.
std::size_t Columns(const std::string& text);

// `text` in at most `columns` columns: as it is when it fits, else cut with
// an ellipsis ("…") at its end, or at its start when `keepEnd`.
std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd = false);

// Terminal text that replaces the `shown` lines drawn last (0: none yet)
// with `lines`, leaving the cursor below them.
std::string RedrawLines(const std::vector<std::string>& lines, std::size_t shown);

// The table at the end: one row per board in the given order, then which
// boards failed and why. With `columns` (0: no limit) no line is wider where
// the figures fit (62 columns and more; narrower terminals wrap the rows): the
// port and the execute text are shortened, a long reason goes on over lines.
std::string SummaryTable(const std::vector<BoardView>& boards, std::size_t columns = 0);

}  // namespace brevant::cli
