#pragma once
// Boards and attempts, counted one way for every reader: the station's
// totals, `report` (every grouping, every format) and the dashboard.
//
//   attempts         every record
//   failed_attempts  every record whose result is not "ok"
//   ok, failed       boards, by the result of their last attempt
//   retrying         boards whose last attempt so far is not their last
//   boards           ok + failed + retrying
//   first_pass_yield boards ok at their first attempt over boards
//
// A board's records share its board key (attempt_record.h); a record with
// none (made before boards had keys) is a board of its own. A board's last
// attempt is its record marked final; a board with no final record is
// still being retried, and counts in neither ok nor failed, until one comes
// or until another board begins on the same station's port (its board was
// taken away, or its station stopped, before the retry): then its latest
// attempt is its last.
//
// A board counts where its last attempt counts: the hour it ended, its
// station, its port, its lot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/attempt_record.h"

namespace brevant::records {

struct BoardCounts {
  unsigned boards = 0;
  unsigned ok = 0;
  unsigned failed = 0;
  unsigned retrying = 0;
  unsigned attempts = 0;
  unsigned failedAttempts = 0;
  unsigned firstPassOk = 0;  // boards ok at their first attempt
  // 0 to 1; none without a board.
  std::optional<double> FirstPassYield() const {
    if (boards == 0) return std::nullopt;
    return static_cast<double>(firstPassOk) / boards;
  }
};

// One board as its records tell it.
struct BoardSeen {
  const AttemptRecord* last = nullptr;  // its latest attempt (the highest number)
  unsigned attempts = 0;
  unsigned failedAttempts = 0;
  bool decided = false;  // `last` is its last attempt
  bool Ok() const { return decided && last->result == "ok"; }
  bool FirstPassOk() const { return Ok() && attempts == 1 && last->attempt <= 1; }
};

// The boards of these records (which must outlive the result), in the
// order of their latest attempts' ends.
std::vector<BoardSeen> BoardsOf(const std::vector<AttemptRecord>& records);

// Adds one board to the counts.
void CountBoard(BoardCounts& counts, const BoardSeen& board);

// The counts of these records, all together.
BoardCounts CountBoards(const std::vector<AttemptRecord>& records);

}  // namespace brevant::records
