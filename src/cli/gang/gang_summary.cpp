/*
 * Turns BoardView snapshots into display fields and text; it prints nothing and keeps nothing
 * between calls. While boards run, GangDisplayPort and GangTotals supply the live picture;
 * SummaryTable then renders the same views as rows, plus a list of the boards that did not
 * succeed. Throughout, success means finished with exit code 0: both are tested, since an
 * unfinished view holds exit code 0 by default.
 */
#include "cli/gang/gang_summary.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal/safe_text.h"
#include "cli/terminal/text_columns.h"
#include "update/board_failure.h"

namespace brevant::cli {
namespace {

// These minimums win over the room left, so on a very narrow terminal the table is wider than the
// terminal.
constexpr std::size_t kMinPortWidth = 8;
constexpr std::size_t kMinExecuteWidth = 7;

// KiB per second with one decimal: 40960 bytes in 4 s give "10.0". A time of 0 gives "0.0" instead
// of dividing by zero.
std::string Rate(std::uint32_t bytes, double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? bytes / seconds / 1024 : 0.0);
  return text;
}

// The width that fits every board's port.
std::size_t PortWidth(const std::vector<BoardView>& boards) {
  std::size_t width = 4;  // "PORT"
  // Measured on the escaped text, since that is what the table prints.
  for (const BoardView& b : boards) width = std::max(width, Columns(TerminalSafe(b.port)));
  return width;
}

}  // namespace

DisplayPort GangDisplayPort(const BoardView& b) {
  DisplayPort p;
  p.port = b.port;
  p.executeText = b.executeText;
  p.step = b.step;
  p.writing = b.writing;
  p.bytes = b.bytes;
  p.total = b.total;
  p.seconds = b.seconds;
  if (!b.finished) return p;
  if (b.exitCode == 0) {
    char text[96];
    std::snprintf(text, sizeof text, "ok  %u B in %.1f s  %s KiB/s", b.total, b.seconds,
                  Rate(b.total, b.seconds).c_str());
    p.result = text;
    p.tone = Tone::kGood;
    return p;
  }
  p.result = "FAILED (" + ResultAndExit(b.result, b.exitCode) + ")";
  p.tone = Tone::kBad;
  p.cause = b.message;
  return p;
}

std::vector<DisplayField> GangTotals(const std::vector<BoardView>& boards) {
  unsigned ok = 0;
  unsigned failed = 0;
  for (const BoardView& b : boards) {
    if (b.finished) ++(b.exitCode == 0 ? ok : failed);
  }
  const auto underway = static_cast<unsigned>(boards.size()) - ok - failed;
  std::vector<DisplayField> fields{{"ok " + std::to_string(ok)},
                                   {"failed " + std::to_string(failed)}};
  if (underway > 0) fields.push_back({"under way " + std::to_string(underway), 1});
  return fields;
}

std::string SummaryTable(const std::vector<BoardView>& boards, std::size_t columns) {
  // 46 columns wide, as is the row format below (2+11+2+4+2+7+2+7+2+5+2); change both together, or
  // the figures no longer stand under their heads.
  const std::string heads = "  RESULT       EXIT    BYTES  SECONDS  KiB/s  ";
  std::size_t width = PortWidth(boards);
  std::size_t executeWidth = std::string("EXECUTE TEXT").size();
  for (const BoardView& b : boards) {
    executeWidth = std::max(executeWidth, Columns(TerminalSafe(b.executeText)));
  }
  if (columns > 0) {
    // Shares out what the 46 fixed columns leave. At 79 columns room is 33, so the execute text
    // gets at most 11 and the port 22; at 62 room is 16, a third is below the minimum, and they
    // get 7 and 9.
    const std::size_t room = columns > heads.size() ? columns - heads.size() : 0;
    executeWidth = std::min(executeWidth, std::max(kMinExecuteWidth, room / 3));
    width = std::min(width, std::max(kMinPortWidth, room > executeWidth ? room - executeWidth : 0));
  }
  // --serial-file: each board's number after its execute text.
  const bool serials =
      std::any_of(boards.begin(), boards.end(), [](const BoardView& b) { return b.serial; });
  const auto serialText = [](const BoardView& b) {
    // Tests whether a number is there, not its value, so serial 0 is shown as 0.
    return b.serial ? std::to_string(*b.serial) : std::string("-");
  };
  std::string out = Padded("PORT", width) + heads +
                    (serials ? Padded("EXECUTE TEXT", executeWidth) + "  SERIAL"
                             : Shortened("EXECUTE TEXT", executeWidth)) +
                    "\n";
  std::size_t succeeded = 0;
  for (const BoardView& b : boards) {
    if (b.finished && b.exitCode == 0) ++succeeded;
    char row[160];
    std::snprintf(row, sizeof row, "  %-11s  %4d  %7u  %7.3f  %5s  ",
                  b.finished ? b.result.c_str() : "unfinished", b.exitCode, b.bytes, b.seconds,
                  Rate(b.bytes, b.seconds).c_str());
    out += Padded(Shortened(TerminalSafe(b.port), width, true), width);
    out += row;
    const std::string execute =
        Shortened(b.executeText.empty() ? "-" : TerminalSafe(b.executeText), executeWidth);
    // Padded only when the serial follows; as the last column it needs no trailing spaces.
    out += serials ? Padded(execute, executeWidth) + "  " + serialText(b) : execute;
    out += '\n';
  }
  out += std::to_string(succeeded) + " of " + std::to_string(boards.size()) + " boards updated";
  out += succeeded == boards.size() ? "\n" : "; failed:\n";
  for (const BoardView& b : boards) {
    if (b.finished && b.exitCode == 0) continue;
    std::string line = "  " + TerminalSafe(b.port) + ": " +
                       ResultAndExit(b.finished ? b.result : "unfinished", b.exitCode);
    if (b.serial) line += " (serial " + std::to_string(*b.serial) + ")";
    if (!b.message.empty()) line += ": " + TerminalSafe(b.message);
    if (columns == 0) {
      out += line + '\n';
      continue;
    }
    for (const std::string& piece : WrappedLines(line, columns, 0, 4)) out += piece + '\n';
  }
  return out;
}

}  // namespace brevant::cli
