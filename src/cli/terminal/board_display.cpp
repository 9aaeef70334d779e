#include "cli/terminal/board_display.h"

#include <algorithm>

#include "cli/terminal/progress_line.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/text_columns.h"

namespace brevant::cli {
namespace {

constexpr std::size_t kExecuteWidth = 16;  // the device's execute text is 16 characters
constexpr std::size_t kMinExecuteWidth = 7;
constexpr std::size_t kMinPortWidth = 8;
constexpr std::size_t kKeptPortWidth = 16;
constexpr std::size_t kMinRestWidth = 20;  // the step, progress or result, before the
                                           // execute text gives up columns
constexpr std::size_t kMaxBarWidth = 20;
constexpr std::size_t kKeyWidth = 4;     // "[2] "
constexpr std::size_t kCauseIndent = 4;  // a cause's lines, under the port
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1) / 4;

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kPlainTone = "\x1b[0m";

std::string Tinted(const std::string& text, Tone tone, bool colour) {
  if (!colour || tone == Tone::kPlain || text.empty()) return text;
  return (tone == Tone::kGood ? kGreen : kRed) + text + kPlainTone;
}

// A line that starts with spaces keeps them plain, so that colour starts at
// the text.
std::string TintedAfterIndent(const std::string& line, Tone tone, bool colour) {
  const std::size_t text = line.find_first_not_of(' ');
  if (text == std::string::npos) return line;
  return line.substr(0, text) + Tinted(line.substr(text), tone, colour);
}

// The widths every port's line shares, so that their columns line up.
struct Layout {
  std::size_t key = 0;
  std::size_t port = 0;
  std::size_t execute = 0;  // 0: not shown
};

// Who gives up columns first: the execute text takes only what the widest
// one needs; the port name down to kKeptPortWidth (its end still tells the
// ports apart); then the execute text goes; then the port down to its least.
// A result keeps its room beside the port where it can have it at all.
Layout LayoutFor(const std::vector<DisplayPort>& ports, std::size_t columns) {
  Layout l;
  std::size_t execute = kMinExecuteWidth;
  std::size_t result = kMinRestWidth;
  for (const DisplayPort& p : ports) {
    if (p.key > 0) l.key = kKeyWidth;
    l.port = std::max(l.port, Columns(TerminalSafe(p.port)));
    execute = std::max(execute, Columns(TerminalSafe(p.executeText)));
    result = std::max(result, Columns(TerminalSafe(p.result)));
  }
  l.port = std::min(l.port, std::max(kMinPortWidth, columns / 3));
  execute = std::min(execute, kExecuteWidth);
  // Results that cannot fit beside even the least port go below it anyway.
  if (l.key + kMinPortWidth + 2 + result > columns) result = kMinRestWidth;
  const auto spare = [&](std::size_t shownExecute) -> std::size_t {
    const std::size_t used = l.key + 2 + (shownExecute > 0 ? shownExecute + 2 : 0) + result;
    return columns > used ? columns - used : 0;
  };
  if (spare(execute) >= std::min(l.port, kKeptPortWidth)) {
    l.port = std::min(l.port, spare(execute));
    l.execute = execute;
  } else {
    l.port = std::min(l.port, std::max(kMinPortWidth, spare(0)));
  }
  return l;
}

// What follows the execute text while the board runs: its step or progress.
std::string Underway(const DisplayPort& p, std::size_t room) {
  std::string lead;
  if (p.attempt > 1) lead = "attempt " + std::to_string(p.attempt) + "  ";
  const std::size_t left = room > Columns(lead) ? room - Columns(lead) : 0;
  if (p.writing && p.total > 0) {
    return Shortened(lead + ProgressLineIn(p.bytes, p.total, p.seconds, left, kMaxBarWidth), room);
  }
  return Shortened(lead + TerminalSafe(p.step), room);
}

void AddPortLines(const DisplayPort& p, const Layout& l, std::size_t columns, bool colour,
                  std::vector<std::string>& lines) {
  std::string head;
  if (l.key > 0) head = Padded(p.key > 0 ? "[" + std::to_string(p.key) + "]" : "", l.key);
  head += Padded(Shortened(TerminalSafe(p.port), l.port, true), l.port) + "  ";
  if (l.execute > 0) {
    const std::string text = p.executeText.empty() ? "-" : TerminalSafe(p.executeText);
    head += Padded(Shortened(text, l.execute), l.execute) + "  ";
  }
  head = Shortened(head, columns);  // only on the narrowest terminals
  const std::size_t used = Columns(head);
  const std::size_t room = columns > used ? columns - used : 0;
  if (p.result.empty()) {
    lines.push_back(head + Underway(p, room));
    return;
  }
  const std::string result = TerminalSafe(p.result);
  if (Columns(result) <= room) {
    std::string line = head + Tinted(result, p.tone, colour);
    const std::string note = "  " + TerminalSafe(p.note);
    if (!p.note.empty() && Columns(result) + Columns(note) <= room) line += note;
    lines.push_back(line);
  } else {
    // No room beside the port: the result on lines of its own.
    std::string bare = head;
    while (!bare.empty() && bare.back() == ' ') bare.pop_back();
    lines.push_back(bare);
    for (const std::string& line : WrappedLines(result, columns, kCauseIndent, kCauseIndent)) {
      lines.push_back(TintedAfterIndent(line, p.tone, colour));
    }
  }
  if (!p.cause.empty()) {
    for (const std::string& line :
         WrappedLines(TerminalSafe(p.cause), columns, kCauseIndent, kCauseIndent)) {
      lines.push_back(line);
    }
  }
  if (!p.hook.empty()) {
    for (const std::string& line :
         WrappedLines(TerminalSafe(p.hook), columns, kCauseIndent, kCauseIndent)) {
      lines.push_back(TintedAfterIndent(line, p.hookTone, colour));
    }
  }
}

std::string TotalsLine(std::vector<DisplayField> fields, std::size_t columns) {
  const auto joined = [&fields] {
    std::string line;
    for (const DisplayField& f : fields) {
      if (f.text.empty()) continue;
      if (!line.empty()) line += "  ";
      line += TerminalSafe(f.text);
    }
    return line;
  };
  std::string line = joined();
  while (Columns(line) > columns && fields.size() > 1) {
    // The highest rank goes first; of equal ranks, the last.
    auto drop = fields.begin();
    for (auto f = fields.begin(); f != fields.end(); ++f) {
      if (f->rank >= drop->rank) drop = f;
    }
    fields.erase(drop);
    line = joined();
  }
  return Shortened(line, columns);
}

}  // namespace

std::vector<std::string> DisplayLines(const BoardDisplay& display, std::size_t columns,
                                      bool colour) {
  if (columns == 0) columns = kNoLimit;
  std::vector<std::string> lines;
  if (!display.alert.empty()) {
    for (const std::string& line : WrappedLines(TerminalSafe(display.alert), columns, 0, 2)) {
      lines.push_back(TintedAfterIndent(line, display.alertTone, colour));
    }
  }
  if (!display.totals.empty()) lines.push_back(TotalsLine(display.totals, columns));
  const Layout layout = LayoutFor(display.ports, columns);
  for (const DisplayPort& p : display.ports) AddPortLines(p, layout, columns, colour, lines);
  return lines;
}

std::string RedrawLines(const std::vector<std::string>& lines, std::size_t shown) {
  std::string out;
  if (shown > 0) out += "\x1b[" + std::to_string(shown) + "A";
  for (const std::string& line : lines) {
    out += "\r\x1b[2K";
    out += line;
    out += '\n';
  }
  // Fewer lines than before: the rest of the old ones go.
  out += "\x1b[J";
  return out;
}

}  // namespace brevant::cli
