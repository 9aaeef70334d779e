#pragma once
// brevant-cli flash on several boards at once: one board update (its own
// update service, port and worker threads) per port, each on a thread of its
// own, so that one board failing, hanging or being unplugged never stops or
// slows another. Each board may first wait for its port to appear; each
// finished board is appended to the update log.
//
// What the person sees is drawn by one printer thread from the boards'
// typed events and typed steps (each worded by StepText) and their errors
// and warnings: on a terminal the display of several boards (a totals line
// and one line per board, terminal/board_display.h) redrawn in place at most
// ten times a second, otherwise one line per event with the port in front;
// at the end a summary table. The boards' threads only queue
// what is to be shown, so a slow or closed output never holds a board up.
//
// Who owns which wait: each session owns its device waits; the port wait is
// bounded by --wait; the printer waits for news. Interrupt() ends every
// session's run and every port wait at once.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/terminal/progress_style.h"
#include "records/records_keeper.h"
#include "update/board_update.h"

namespace brevant::cli {

struct GangOptions {
  std::FILE* out = stdout;  // the lines for a person (nullptr: none)
  // kBar: the live display (--progress auto on a terminal whose foreground
  // this is); kLines: a line per event and per 10 %; kNone: a line per
  // event, none for the progress.
  ProgressShown progress = ProgressShown::kLines;
  bool colour = false;  // results in green and red on the live display
  bool quiet = false;
  int detail = 0;          // -v, -vv: the boards' detail lines on standard error
  double waitSeconds = 0;  // 0: a port that is not there fails at once
  std::string logPath;     // empty: no update log
  // The terminal's width now (0: unknown), asked at every redraw so that a
  // resize is followed; empty: no limit.
  std::function<std::size_t()> columns;
  // --records: every board's record goes to this store's spool and the
  // store (none: no store). A board whose record only reached the spool
  // ends with exit 10 (records) when it went well, so that a script
  // notices; its record is sent at the next start or by `records sync`.
  records::RecordsKeeper* records = nullptr;
  std::string recordsUrl;
};

struct GangBoardOutcome {
  BoardJob job;
  BoardOutcome outcome;
  double seconds = 0;  // the whole attempt, the wait for the port included
};

struct GangOutcome {
  std::vector<GangBoardOutcome> boards;  // in the order of the ports
  int exitCode = 0;                      // 0, or the first failure's in port order
};

class GangFlash {
 public:
  GangFlash(std::vector<BoardJob> jobs, GangOptions options);
  ~GangFlash();
  GangFlash(const GangFlash&) = delete;
  GangFlash& operator=(const GangFlash&) = delete;

  GangOutcome Run();

  // Stops every board at its next step (any thread).
  void Interrupt(int exitCode);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The JSON object of a run on several boards: the overall result and exit
// code, and one entry per board (FlashJson) in port order.
std::string GangJson(const GangOutcome& outcome);

}  // namespace brevant::cli
