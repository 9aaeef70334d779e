/*
 * Turns a port's view and the run's tally into three forms: models for the live display, single
 * lines for output off a terminal, and a row for the records store. Both texts of an ended board
 * come from Outcome and WhatToDo, so they name it alike. The functions read only their arguments
 * and take no lock, so the caller must keep the view from changing meanwhile. Texts pass through
 * unescaped; the live display escapes and fits them when it draws.
 */
#include "cli/station/station_words.h"

#include <algorithm>
#include <cstdio>

namespace brevant::cli {
namespace {

constexpr const char* kDash = " \u2014 ";

// "ok #3 serial 1042" or "FAILED #3 serial 1042 (attempt 2)".
std::string Outcome(const StationPortView& v) {
  // Every state but kOk reads as FAILED here and in WhatToDo, so the view must be of an ended
  // board.
  std::string t = v.state == StationState::kOk ? "ok #" : "FAILED #";
  t += std::to_string(v.board);
  if (v.serial) t += " serial " + std::to_string(*v.serial);
  if (v.attempt > 1) t += " (attempt " + std::to_string(v.attempt) + ")";
  return t;
}

const char* WhatToDo(const StationPortView& v) {
  return v.state == StationState::kOk ? "remove the board" : "set the board aside";
}

}  // namespace

DisplayPort StationDisplayPort(const StationPortView& v) {
  DisplayPort p;
  p.key = v.key;
  p.port = v.port;
  // What a case leaves unset keeps its DisplayPort default. The display draws the step or progress
  // as long as `result` is empty, so only the two ended states may fill it.
  switch (v.state) {
    case StationState::kWaiting:
      p.step = "waiting for a board";
      break;
    case StationState::kStopped:
      p.step = "stopped";
      break;
    case StationState::kWorking:
      p.executeText = v.executeText;
      p.attempt = v.attempt;
      p.step = v.step;
      p.writing = v.writing;
      p.bytes = v.bytes;
      p.total = v.total;
      p.seconds = v.seconds;
      break;
    case StationState::kOk:
    case StationState::kFailed:
      p.executeText = v.executeText;
      p.result = Outcome(v) + kDash + WhatToDo(v);
      p.tone = v.state == StationState::kOk ? Tone::kGood : Tone::kBad;
      if (v.state == StationState::kFailed) p.cause = v.cause;
      if (v.gone) p.note = "(gone)";
      p.hook = v.hook;
      p.hookTone = v.hookFailed ? Tone::kBad : Tone::kPlain;
      break;
  }
  return p;
}

std::string StationResultText(const StationPortView& v) {
  std::string t = Outcome(v);
  if (v.state == StationState::kFailed && !v.cause.empty()) t += ": " + v.cause;
  return t + kDash + WhatToDo(v);
}

std::vector<DisplayField> StationTotals(const StationTally& tally, double s,
                                        const StationHints& hints) {
  std::vector<DisplayField> fields;
  fields.push_back({"ok " + std::to_string(tally.ok), 0});
  fields.push_back({"failed " + std::to_string(tally.failed), 0});
  if (tally.retrying > 0) fields.push_back({"retrying " + std::to_string(tally.retrying), 0});
  if (hints.stopping) fields.push_back({"stopping (Ctrl-C again interrupts)", 1});
  if (hints.hooksFailed > 0) {
    fields.push_back({"hooks failed " + std::to_string(hints.hooksFailed), 1});
  }
  if (tally.boards > 0) {
    // Adding half the divisor rounds to the nearest percent: 11 of 12 boards give (1100 + 6) / 12
    // = 92, where plain division would give 91. The test above keeps the divisor from being zero.
    fields.push_back(
        {"first pass " +
             std::to_string((tally.firstPassOk * 100 + tally.boards / 2) / tally.boards) + " %",
         2});
  }
  if (tally.attempts > tally.boards) {
    fields.push_back({"attempts " + std::to_string(tally.attempts), 2});
  }
  const unsigned ended = tally.ok + tally.failed;
  // The minimum time also rules out a division by zero. 24 ok boards in 900 s give 24 * 3600 / 900
  // = 96 an hour; failed ones count only towards the minimum.
  if (s >= kRateAfterSeconds && ended >= kRateAfterBoards) {
    char rate[48];
    std::snprintf(rate, sizeof rate, "%.0f ok boards/h", tally.ok * 3600.0 / s);
    fields.push_back({rate, 3});
  }
  // A negative time counts as 0 and fractions are dropped: 487.9 s becomes 487, shown as 0:08:07.
  // The hours run on past 24.
  const long long whole = s > 0 ? static_cast<long long>(s) : 0;
  char since[48];
  std::snprintf(since, sizeof since, "%lld:%02lld:%02lld since start", whole / 3600,
                whole / 60 % 60, whole % 60);
  fields.push_back({since, 4});
  if (hints.keys) {
    fields.push_back({hints.ports == 1 ? "Enter: next board on a port that stays"
                                       : "[N]: next board on port N when it stays",
                      5});
  }
  return fields;
}

std::string RecordsAlertText(const std::string& cause) {
  return "records failed: " + cause + kDash + "end the station";
}

std::string RecordsWaitingAlertText(const std::string& cause) {
  return "records store lost: " + cause + kDash +
         "no new board until it is back; its records wait in the spool";
}

std::optional<records::PortStateRow> LiveStateOf(const StationPortView& view,
                                                 const std::string& station) {
  records::PortStateRow row;
  row.station = station;
  row.port = view.port;
  switch (view.state) {
    case StationState::kWaiting:
      row.state = "waiting";
      // Returns before the execute text and serial are copied, so a waiting port doesn't report
      // those of its last board.
      return row;
    case StationState::kWorking:
      row.state = "flashing";
      if (view.writing && view.total > 0) {
        // Widened to 64 bits before the multiplication, since in 32 bits it would wrap from
        // 42,949,673 bytes on. The cap holds the figure at 100 should the bytes exceed the total.
        row.percent = static_cast<int>(
            std::min<std::uint64_t>(std::uint64_t{view.bytes} * 100 / view.total, 100));
      }
      break;
    case StationState::kOk:
      row.state = "ok";
      break;
    case StationState::kFailed:
      row.state = "failed";
      row.cause = view.cause;
      break;
    case StationState::kStopped:
      return std::nullopt;
  }
  row.executeText = view.executeText;
  row.serial = view.serial;
  return row;
}

}  // namespace brevant::cli
