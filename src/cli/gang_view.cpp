/*
 * Formats the state of boards being flashed as text: one live line per board, a block of terminal
 * lines redrawn in place, and a final table. A caller takes the common column width from
 * PortWidth, passes it to BoardLine for each board, and hands the lines to RedrawLines together
 * with the number of lines already on screen. SummaryTable works from the same BoardView list and
 * adds the reasons for failure. Nothing here prints or keeps state between calls.
 */
#include "cli/gang_view.h"

#include <algorithm>
#include <cstdio>

#include "cli/progress_line.h"

namespace brevant::cli {
namespace {

constexpr std::size_t EXECUTE_WIDTH = 16;  // the device's execute text is 16 characters

// Pads with spaces on the right and never cuts: text longer than the width is returned whole and
// pushes the columns after it to the right.
std::string Padded(const std::string& text, std::size_t width) {
  std::string out = text;
  if (out.size() < width) out.append(width - out.size(), ' ');
  return out;
}

// KiB per second with one decimal: 40960 bytes in 4 s give 40960 / 4 / 1024 = "10.0". Zero seconds
// give "0.0" instead of a division by zero.
std::string Rate(std::uint32_t bytes, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? bytes / seconds / 1024 : 0.0);
  return text;
}

}  // namespace

std::size_t PortWidth(const std::vector<BoardView>& boards) {
  std::size_t width = 4;  // "PORT"
  for (const BoardView& b : boards) width = std::max(width, b.port.size());
  return width;
}

std::string BoardLine(const BoardView& b, std::size_t portWidth) {
  std::string line = Padded(b.port, portWidth);
  line += "  ";
  line += Padded(b.executeText.empty() ? "-" : b.executeText, EXECUTE_WIDTH);
  line += "  ";
  if (!b.finished) {
    // Progress needs a known total; until there is one, or while no transfer runs, the step's name
    // stands in its place.
    line += b.writing && b.total > 0 ? ProgressLine(b.bytes, b.total, b.seconds, 20) : b.step;
    return line;
  }
  if (b.exitCode == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "ok  %u B in %.1f s  %s KiB/s", b.total, b.seconds,
                  Rate(b.total, b.seconds).c_str());
    line += text;
    return line;
  }
  line += "FAILED (";
  line += b.result;
  line += ", exit ";
  line += std::to_string(b.exitCode);
  line += ")";
  if (!b.message.empty()) {
    line += ": ";
    line += b.message;
  }
  return line;
}

std::string RedrawLines(const std::vector<std::string>& lines, std::size_t shown) {
  std::string out;
  // Moves the cursor up to the first line of the block drawn before. Nothing is sent for 0,
  // because terminals take a count of 0 as 1 and would climb over a foreign line.
  if (shown > 0) out += "\x1b[" + std::to_string(shown) + "A";
  for (const std::string& line : lines) {
    // Back to column one and clear the whole line, so that a shorter text leaves no tail of the
    // longer one. The newline after each line leaves the cursor below the block, so the next call
    // must pass this call's line count as `shown`.
    out += "\r\x1b[2K";
    out += line;
    out += '\n';
  }
  return out;
}

std::string SummaryTable(const std::vector<BoardView>& boards) {
  const std::size_t width = PortWidth(boards);
  std::string out =
      Padded("PORT", width) + "  RESULT       EXIT    BYTES  SECONDS  KiB/s  EXECUTE TEXT\n";
  std::size_t succeeded = 0;
  for (const BoardView& b : boards) {
    if (b.finished && b.exitCode == 0) ++succeeded;
    char row[160];
    // The field widths match the header above, so change both together. Bytes and rate come from
    // what was acknowledged, since a failed board may have taken only part of the image.
    std::snprintf(row, sizeof row, "  %-11s  %4d  %7u  %7.3f  %5s  ",
                  b.finished ? b.result.c_str() : "unfinished", b.exitCode, b.bytes, b.seconds,
                  Rate(b.bytes, b.seconds).c_str());
    out += Padded(b.port, width);
    out += row;
    out += b.executeText.empty() ? "-" : b.executeText;
    out += '\n';
  }
  out += std::to_string(succeeded) + " of " + std::to_string(boards.size()) + " boards updated";
  out += succeeded == boards.size() ? "\n" : "; failed:\n";
  for (const BoardView& b : boards) {
    // The same test as in the count above, so a board that has not finished is listed among the
    // failed ones.
    if (b.finished && b.exitCode == 0) continue;
    out += "  " + b.port + ": " + (b.finished ? b.result : std::string("unfinished")) + ", exit " +
           std::to_string(b.exitCode);
    if (!b.message.empty()) out += ": " + b.message;
    out += '\n';
  }
  return out;
}

}  // namespace brevant::cli
