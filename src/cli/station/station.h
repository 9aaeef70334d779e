#pragma once
// brevant-cli station: a production station. Each port runs a loop: wait for
// a board, flash it, show its result, wait for it to go, and again.
//
// A board comes when its port appears (checked every poll interval, 150 ms)
// and it goes when the port disappears. A port that stays (a fixed adapter,
// a network port) takes its next board when the operator presses Enter (one
// port) or the port's number key (several ports). A failure ends only that
// board; the other ports go on. The first Interrupt stops taking new boards
// and lets the boards under way finish; the second interrupts them.
//
// Threads: one per port, a printer and a key reader; Run joins them all.
// Interrupt from any thread.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/board_update.h"

namespace brevant::cli {

struct StationOptions {
  std::FILE* out = stdout;     // the lines (nullptr: none)
  bool outIsTerminal = false;  // the live display: a terminal whose foreground this is
  bool colour = false;         // results in green and red on the live display
  std::function<std::size_t()> columns;
  bool quiet = false;
  int detail = 0;            // -v, -vv: the boards' detail lines on standard error
  std::string logPath;       // --log: one line per board
  int keysFd = -1;           // the operator's keys (standard input); -1: none
  bool keysOffered = false;  // keysFd is a terminal: the keys are shown to the operator
  std::chrono::milliseconds pollInterval{150};
};

struct StationOutcome {
  int exitCode = 0;  // 0, or the code of the first board that failed
  unsigned ok = 0;
  unsigned failed = 0;
};

class Station {
 public:
  // One job per port: the port and what every board on it gets.
  Station(std::vector<BoardJob> jobs, StationOptions options);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  StationOutcome Run();
  // The first call stops taking new boards; the next ones interrupt the
  // boards under way with `exitCode`.
  void Interrupt(int exitCode);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant::cli
