/*
 * Folds attempt records into boards, and boards into totals. BoardsOf groups the records by board,
 * then finds the newest start on each port, and from that settles which boards can still get an
 * attempt. CountBoards passes each result to CountBoard, which puts it under exactly one of ok,
 * failed and retrying.
 */
#include "records/board_counts.h"

#include <algorithm>
#include <map>

namespace brevant::records {

std::vector<BoardSeen> BoardsOf(const std::vector<AttemptRecord>& records) {
  struct Gathered {
    BoardSeen seen;
    bool final = false;
    std::int64_t startedMs = 0;
  };
  std::map<std::string, Gathered> boards;
  for (const AttemptRecord& r : records) {
    // The prefixes keep a keyless record's id from ever matching another board's key.
    Gathered& g = boards[r.boardKey.empty() ? "record " + r.id : "board " + r.boardKey];
    if (g.seen.attempts == 0 || r.startedMs < g.startedMs) g.startedMs = r.startedMs;
    ++g.seen.attempts;
    if (r.result != "ok") ++g.seen.failedAttempts;
    const AttemptRecord* last = g.seen.last;
    // The highest attempt number wins whatever the records' order; on a tie the later end, then
    // the later record in the input.
    if (!last || r.attempt > last->attempt ||
        (r.attempt == last->attempt && r.endedMs >= last->endedMs)) {
      g.seen.last = &r;
    }
    if (r.final) g.final = true;
  }
  // The latest board begun on each station's port: an earlier board there
  // with no final record will get no other attempt.
  std::map<std::string, std::int64_t> latestStart;
  for (const auto& [key, g] : boards) {
    const std::string port = g.seen.last->station + '\n' + g.seen.last->port;
    std::int64_t& latest = latestStart[port];
    latest = std::max(latest, g.startedMs);
  }
  std::vector<BoardSeen> out;
  out.reserve(boards.size());
  for (auto& [key, g] : boards) {
    const std::string port = g.seen.last->station + '\n' + g.seen.last->port;
    // Two boards on one port, begun at 100 and 200, neither final: the first is decided, the
    // second still retrying.
    g.seen.decided = g.final || latestStart[port] > g.startedMs;
    out.push_back(g.seen);
  }
  std::stable_sort(out.begin(), out.end(), [](const BoardSeen& a, const BoardSeen& b) {
    return a.last->endedMs < b.last->endedMs;
  });
  return out;
}

void CountBoard(BoardCounts& c, const BoardSeen& b) {
  ++c.boards;
  c.attempts += b.attempts;
  c.failedAttempts += b.failedAttempts;
  if (!b.decided) {
    ++c.retrying;
  } else if (b.Ok()) {
    ++c.ok;
    if (b.FirstPassOk()) ++c.firstPassOk;
  } else {
    ++c.failed;
  }
}

BoardCounts CountBoards(const std::vector<AttemptRecord>& records) {
  BoardCounts c;
  for (const BoardSeen& b : BoardsOf(records)) CountBoard(c, b);
  return c;
}

}  // namespace brevant::records
