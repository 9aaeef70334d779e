/*
 * Turns the view of one port into one line of text, and the run's counts into a totals line.
 * StationPortLine puts the key and port name in front, picks a body by state, and takes an ended
 * board's wording from StationResultText. The width limit is applied to the plain text and the
 * colour codes go in last, so they never count as columns. Nothing is kept between calls.
 */
#include "cli/station/station_view.h"

#include <cstdio>

#include "cli/terminal/progress_line.h"

namespace brevant::cli {
namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kPlain = "\x1b[0m";

// The first `columns` characters (0: all); multi-byte characters are not
// cut (the dash of the result counts as one column).
std::string Fitted(const std::string& text, std::size_t columns) {
  if (columns == 0) return text;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte of the form 10xxxxxx continues a UTF-8 character and takes no column, so a cut falls
    // only where a character starts. With 2 columns, "a—b" (5 bytes) is cut at byte 4 and keeps
    // the whole dash.
    if ((c & 0xC0) == 0x80) continue;
    if (shown == columns) return text.substr(0, i);
    ++shown;
  }
  return text;
}

// Counts by the same rule as Fitted, so a width measured here agrees with a cut made there.
std::size_t Columns(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string StationResultText(const StationPortView& v) {
  const std::string attempt =
      v.attempt > 1 ? " (attempt " + std::to_string(v.attempt) + ")" : std::string();
  if (v.state == StationState::kOk) {
    std::string t = "ok #" + std::to_string(v.board);
    if (v.serial) t += " serial " + std::to_string(*v.serial);
    return t + attempt + " \u2014 remove the board";
  }
  std::string t = "FAILED #" + std::to_string(v.board);
  if (v.serial) t += " serial " + std::to_string(*v.serial);
  t += attempt;
  return t + ": " + v.cause + " \u2014 remove the board";
}

std::string StationPortLine(const StationPortView& v, std::size_t portWidth, std::size_t columns,
                            bool colour) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely about a literal
  // plus a temporary string here.
  std::string head;
  if (v.key > 0) {
    head += '[';
    head += std::to_string(v.key);
    head += "] ";
  }
  head += v.port;
  if (v.port.size() < portWidth) head.append(portWidth - v.port.size(), ' ');
  head += "  ";
  std::string body;
  const char* tint = nullptr;
  switch (v.state) {
    case StationState::kWaiting:
      body = "waiting for a board";
      break;
    case StationState::kStopped:
      body = "stopped";
      break;
    case StationState::kWorking: {
      body = (v.executeText.empty() ? std::string("-") : v.executeText) + "  ";
      if (v.writing && v.total > 0) {
        // The sizes are unsigned: subtracting without this check would wrap to a huge room once
        // head and body fill the line.
        const std::size_t room =
            columns > head.size() + body.size() ? columns - head.size() - body.size() : 0;
        body += columns == 0 ? ProgressLine(v.bytes, v.total, v.seconds, 20)
                             : ProgressLineIn(v.bytes, v.total, v.seconds, room, 20);
      } else {
        body += v.step;
      }
      break;
    }
    case StationState::kOk:
      body = StationResultText(v);
      tint = kGreen;
      break;
    case StationState::kFailed: {
      body = StationResultText(v);
      tint = kRed;
      // Too long: the cause is cut, "remove the board" stays.
      const std::size_t width = Columns(head) + Columns(body);
      if (columns > 0 && width > columns) {
        StationPortView cut = v;
        // Example: a line of 90 columns for a limit of 80 gives 11 over; a cause of 30 keeps 19
        // and gains the ellipsis, which makes exactly 80.
        const std::size_t over = width - columns + 1;  // and the ellipsis
        const std::size_t keep = Columns(v.cause) > over ? Columns(v.cause) - over : 0;
        cut.cause = Fitted(v.cause, keep) + "\u2026";
        body = StationResultText(cut);
      }
      break;
    }
  }
  std::string line = head + body;
  if (columns > 0) line = Fitted(line, columns);
  // A line cut back into its head has no body left to tint, so it goes out plain.
  if (!colour || tint == nullptr || line.size() <= head.size()) return line;
  return line.substr(0, head.size()) + tint + line.substr(head.size()) + kPlain;
}

std::string StationTotalsLine(unsigned ok, unsigned failed, double s) {
  // 13 boards ended in 487 s give 96 an hour and 0:08:07; at zero seconds the rate is 0 instead of
  // a division by zero.
  const double perHour = s > 0 ? (ok + failed) * 3600.0 / s : 0;
  const long long whole = static_cast<long long>(s);
  char text[128];
  std::snprintf(text, sizeof text,
                "ok %u  failed %u  %.0f boards/h  %lld:%02lld:%02lld since start", ok, failed,
                perHour, whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

}  // namespace brevant::cli
