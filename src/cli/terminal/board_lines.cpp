/*
 * Formats the state of several boards as text: one line per board for redrawing in place, and a
 * table with a list of failures for the end. For a live display, PortWidth gives the port width
 * that the lines share, BoardLine builds each line with it, and RedrawLines puts the lines over
 * those drawn before. SummaryTable works out its own column widths instead. No state is kept
 * between calls, so the caller has to remember how many lines it drew last. Port names and execute
 * texts are measured in UTF-8 characters, not bytes.
 */
#include "cli/terminal/board_lines.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal/progress_line.h"

namespace brevant::cli {
namespace {

constexpr std::size_t kExecuteWidth = 16;  // the device's execute text is 16 characters

constexpr std::size_t kMinPortWidth = 8;
constexpr std::size_t kMinExecuteWidth = 7;
constexpr std::size_t kMaxBarWidth = 20;
constexpr std::size_t kMinRestWidth = 20;  // the step, progress or result, before the execute
                                           // text gives up columns
constexpr const char* kEllipsis = "\xE2\x80\xA6";  // U+2026, one column

// In UTF-8 the bytes after a character's first have the top bits 10, so counting the other bytes
// counts characters: "é" is C3 A9, two bytes but one column.
bool IsContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::string Padded(const std::string& text, std::size_t width) {
  std::string out = text;
  const std::size_t columns = Columns(out);
  if (columns < width) out.append(width - columns, ' ');
  return out;
}

// The bytes of the first (or last) `columns` characters of `text`.
std::string Take(const std::string& text, std::size_t columns, bool fromEnd) {
  std::size_t seen = 0;
  if (!fromEnd) {
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
      // Only a first byte advances the count, and the loop stops at the first byte of the
      // character after the last one wanted, so a wanted character keeps its continuation bytes.
      // For "aéb" and 2 columns it stops at index 3, the "b".
      if (!IsContinuation(text[i]) && seen++ == columns) break;
    }
    return text.substr(0, i);
  }
  std::size_t i = text.size();
  while (i > 0) {
    if (!IsContinuation(text[i - 1])) {
      if (seen == columns) break;
      ++seen;
    }
    --i;
  }
  return text.substr(i);
}

std::string Rate(std::uint32_t bytes, double seconds) {
  char text[32];
  // Before any time has passed the rate is 0.0, which avoids dividing by zero; 32768 bytes in 4 s
  // give "8.0".
  std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? bytes / seconds / 1024 : 0.0);
  return text;
}

// What follows the execute text: the step, the progress or the result.
std::string RestOfLine(const BoardView& b, std::size_t left) {
  std::string line;
  if (!b.finished) {
    // Until the image size is known (total 0) the step stays on the line, even if writing is
    // already set.
    return b.writing && b.total > 0
               ? ProgressLineIn(b.bytes, b.total, b.seconds, left, kMaxBarWidth)
               : b.step;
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

// `text` over as many lines as it needs of at most `columns` columns, broken
// at spaces where it can, the lines after the first indented by four.
std::string Wrapped(const std::string& text, std::size_t columns) {
  const std::string indent = "    ";
  std::string out;
  std::string rest = text;
  bool first = true;
  for (;;) {
    // Later lines give four columns to the indent but keep at least one for text, so each pass
    // shortens `rest` and the loop ends. `columns` must be at least 1, which SummaryTable ensures
    // by calling this only with a limit.
    const std::size_t room = first ? columns : columns - std::min(columns - 1, indent.size());
    const std::string lead = first ? "" : indent;
    if (Columns(rest) <= room) return out + lead + rest + '\n';
    std::string piece = Take(rest, room, false);
    // Text without a space to break at is cut at the full room. In 10 columns "aaa bbb ccc ddd"
    // gives "aaa bbb", then "ccc" and "ddd" on indented lines, because the 6 columns left there
    // cannot hold both.
    const std::size_t space = piece.rfind(' ');
    if (space != std::string::npos && space > 0) piece.resize(space);
    out += lead + piece + '\n';
    rest = rest.substr(piece.size());
    while (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    first = false;
  }
}

}  // namespace

std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !IsContinuation(c); }));
}

std::string Shortened(const std::string& text, std::size_t columns, bool keepEnd) {
  if (Columns(text) <= columns) return text;
  // Not even the ellipsis fits here, and `columns - 1` below would wrap round to a huge number.
  if (columns == 0) return {};
  // The ellipsis takes one of the columns, so the text gets one fewer: "/dev/ttyUSB0" in 8 columns
  // with its end kept becomes "…ttyUSB0".
  return keepEnd ? kEllipsis + Take(text, columns - 1, true)
                 : Take(text, columns - 1, false) + kEllipsis;
}

std::size_t PortWidth(const std::vector<BoardView>& boards, std::size_t columns) {
  std::size_t width = 4;  // "PORT"
  for (const BoardView& b : boards) width = std::max(width, Columns(b.port));
  // 80 columns allow a port 26; 20 columns allow 8, the minimum, rather than 6.
  if (columns > 0) width = std::min(width, std::max(kMinPortWidth, columns / 3));
  return width;
}

std::string BoardLine(const BoardView& b, std::size_t portWidth, std::size_t columns) {
  // Half the largest value stands for no limit, so that adding the fixed widths to a port width
  // below cannot overflow.
  if (columns == 0) columns = static_cast<std::size_t>(-1) / 2;
  // The port and the execute text take their room first, each down to a
  // minimum, and the rest of the line what is left.
  portWidth = std::min(portWidth, columns);
  std::size_t executeWidth = kExecuteWidth;
  if (portWidth + 4 + kExecuteWidth + kMinRestWidth > columns) {
    const std::size_t spare =
        columns > portWidth + 4 + kMinRestWidth ? columns - portWidth - 4 - kMinRestWidth : 0;
    // The 4 counts the two gaps of two spaces. With a port width of 12, 50 columns leave 14 for
    // the execute text and 20 for the rest; 40 columns leave 4, which is raised to 7, and the rest
    // gets 17. The result depends only on portWidth and columns, so lines built with the same two
    // values line up.
    executeWidth = std::clamp(spare, kMinExecuteWidth, kExecuteWidth);
  }
  std::string line = Padded(Shortened(b.port, portWidth, true), portWidth);
  line += "  ";
  line +=
      Padded(Shortened(b.executeText.empty() ? "-" : b.executeText, executeWidth), executeWidth);
  line += "  ";
  const std::size_t used = Columns(line);
  const std::size_t left = columns > used ? columns - used : 0;
  line += Shortened(RestOfLine(b, left), left);
  // This cuts only where the minimum widths alone are too wide: 12 + 2 + 7 + 2 = 23 columns on a
  // terminal of 15.
  return Shortened(line, columns);
}

std::string RedrawLines(const std::vector<std::string>& lines, std::size_t shown) {
  std::string out;
  // Terminals take a count of 0 as 1, so the first draw must not send this at all. The count is in
  // screen rows: a line that wrapped on the terminal would put the next draw in the wrong place.
  if (shown > 0) out += "\x1b[" + std::to_string(shown) + "A";
  for (const std::string& line : lines) {
    out += "\r\x1b[2K";
    out += line;
    out += '\n';
  }
  return out;
}

std::string SummaryTable(const std::vector<BoardView>& boards, std::size_t columns) {
  const std::string heads = "  RESULT       EXIT    BYTES  SECONDS  KiB/s  ";
  std::size_t width = PortWidth(boards);
  std::size_t executeWidth = std::string("EXECUTE TEXT").size();
  for (const BoardView& b : boards) executeWidth = std::max(executeWidth, Columns(b.executeText));
  if (columns > 0) {
    const std::size_t room = columns > heads.size() ? columns - heads.size() : 0;
    // The figures take the 46 columns of `heads`. At 80 columns 34 remain: the execute text gets
    // at most 11 of them and the port at most the other 23.
    executeWidth = std::min(executeWidth, std::max(kMinExecuteWidth, room / 3));
    width = std::min(width, std::max(kMinPortWidth, room > executeWidth ? room - executeWidth : 0));
  }
  // --serial-file: each board's number after its execute text.
  const bool serials =
      std::any_of(boards.begin(), boards.end(), [](const BoardView& b) { return b.serial; });
  const auto serialText = [](const BoardView& b) {
    return b.serial ? std::to_string(*b.serial) : std::string("-");
  };
  std::string out = Padded("PORT", width) + heads +
                    (serials ? Padded("EXECUTE TEXT", executeWidth) + "  SERIAL"
                             : Shortened("EXECUTE TEXT", executeWidth)) +
                    "\n";
  std::size_t succeeded = 0;
  for (const BoardView& b : boards) {
    // exitCode is 0 from the start, so without the test of `finished` a board that never ended
    // would count as updated.
    if (b.finished && b.exitCode == 0) ++succeeded;
    char row[160];
    std::snprintf(row, sizeof row, "  %-11s  %4d  %7u  %7.3f  %5s  ",
                  b.finished ? b.result.c_str() : "unfinished", b.exitCode, b.bytes, b.seconds,
                  Rate(b.bytes, b.seconds).c_str());
    out += Padded(Shortened(b.port, width, true), width);
    out += row;
    const std::string execute =
        Shortened(b.executeText.empty() ? "-" : b.executeText, executeWidth);
    // The execute text is padded only when a serial follows it; otherwise it ends the row and
    // needs no trailing spaces.
    out += serials ? Padded(execute, executeWidth) + "  " + serialText(b) : execute;
    out += '\n';
  }
  out += std::to_string(succeeded) + " of " + std::to_string(boards.size()) + " boards updated";
  out += succeeded == boards.size() ? "\n" : "; failed:\n";
  for (const BoardView& b : boards) {
    // This has to stay the same test as the one that counts `succeeded`, so that the boards listed
    // are exactly those missing from the count.
    if (b.finished && b.exitCode == 0) continue;
    std::string line = "  " + b.port + ": " + (b.finished ? b.result : std::string("unfinished")) +
                       ", exit " + std::to_string(b.exitCode);
    if (b.serial) line += " (serial " + std::to_string(*b.serial) + ")";
    if (!b.message.empty()) line += ": " + b.message;
    out += columns > 0 ? Wrapped(line, columns) : line + '\n';
  }
  return out;
}

}  // namespace brevant::cli
