#pragma once
// One attempt at one board, the same for every front end (flash, several
// boards at once, the station): the wait for its port (--wait), the board
// update (board_update.h) with the board's number, and the attempt's record,
// to the records store (its spool first) and to the update log. flash, gang
// and station run it and only render what it reports.
//
// The records and the log belong to folders above this one (records,
// cli/output), so they come in through AttemptRecordSink; what becomes of a
// record that did not reach its place for good is decided here, once:
//   - kept: nothing to say;
//   - only in the spool, the store away (lost, busy): the records policy,
//     one explicit parameter (SpooledRecord): flash and gang end a board
//     that went well with exit 10 (records) so that a script notices; a
//     station warns and goes on, since the line keeps the record and sends it
//     once the store is back (a failed board keeps its own failure either
//     way, the record's fate said as a warning);
//   - in the spool, an interruption ended the wait for the store or the log's
//     lock: the interruption's code, the board's own end in the message;
//   - not kept (the spool, the log or the store refused it): exit 10, the
//     board's own end in the message.
//
// A retry stays in DFU mode: Again goes on in the same DFU session
// (BoardUpdate::Again) while it can; a board whose session ended before its
// erase (its number could not be taken) is begun again from the start. The
// number a board took stays on every later attempt's record.
//
// After the board's last attempt (BoardJob::isLastAttempt) the recipe's
// hook runs (board_hook.h): once the store has the record, before the update
// log's line, which carries its exit code. The hook sees the board's result
// as the store kept it; its own end never changes it. An interruption ends
// a hook under way, and none starts once one came.
//
// Interruptions: Interrupt ends the port wait, the session and the sinks'
// waits under way. Once the session has returned its result is final: the
// sinks are resumed so that the record is written, and only a later
// interruption ends their waits.
//
// Threads: Run and Again on one thread; Interrupt from any thread.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/child_process.h"
#include "serial/port_wait.h"
#include "update/board_report.h"
#include "update/board_update.h"

namespace brevant {

// How one sink kept an attempt's record.
enum class RecordKeeping {
  kKept,         // in its place for good (the store; the log's line)
  kSpooled,      // only in the spool: the store is away; sent once it is back
  kInterrupted,  // in the spool: an interruption ended the wait for the store
  kRefused,      // not kept: the spool, the log or the store refused it
};

struct RecordKept {
  RecordKeeping keeping = RecordKeeping::kKept;
  std::string why;  // for people, when not kept
};

// Where an attempt's record goes: the records store with its spool, or the
// update log. Keep is called on the attempt's thread, Interrupt and Resume
// from any.
class AttemptRecordSink {
 public:
  virtual ~AttemptRecordSink() = default;
  virtual RecordKept Keep(const BoardJob& job, const BoardOutcome& outcome,
                          std::chrono::system_clock::time_point started) = 0;
  // Ends the sink's wait under way, and every later one until Resume.
  virtual void Interrupt() = 0;
  virtual void Resume() = 0;
};

// The records policy: what a record that reached only the spool does to
// the board's outcome.
enum class SpooledRecord {
  kFailsTheBoard,  // flash, gang: a board that went well ends with exit 10
  kWarns,          // station: a warning; the line goes on
};

struct AttemptRecords {
  AttemptRecordSink* store = nullptr;  // --records; none: no store
  AttemptRecordSink* log = nullptr;    // --log; none: no log
  SpooledRecord spooled = SpooledRecord::kFailsTheBoard;
};

enum class AttemptKind {
  kFlash,     // the board update
  kLeaveDfu,  // leave-dfu: DFU mode off, nothing sent
};

class BoardAttempt {
 public:
  // `waitSeconds` > 0: the port may take that long to appear (--wait).
  BoardAttempt(BoardJob job, BoardReport& out, AttemptRecords records, double waitSeconds = 0,
               AttemptKind kind = AttemptKind::kFlash);
  ~BoardAttempt();
  BoardAttempt(const BoardAttempt&) = delete;
  BoardAttempt& operator=(const BoardAttempt&) = delete;

  // The first attempt.
  BoardOutcome Run();
  // The next attempt at the same board (its job's attempt one more), in the
  // same DFU session when the last one left it open.
  BoardOutcome Again();
  // An attempt that ended before it began (the port held by another run):
  // only its record is kept, `failed` as it is.
  BoardOutcome RecordOnly(BoardOutcome failed);
  // The job of the attempt run last, as its record says it.
  const BoardJob& Job() const { return job_; }
  // The port is closed: the board gets no further attempt.
  void End();

  void Interrupt(int exitCode);

 private:
  BoardOutcome Attempt(bool again);
  void Keep(BoardOutcome& outcome, std::chrono::system_clock::time_point started, bool hook);
  void RunHook(BoardOutcome& outcome);

  BoardJob job_;
  BoardReport& out_;
  AttemptRecords records_;
  double waitSeconds_;
  AttemptKind kind_;
  SteadyWaitClock clock_;  // the wait for the port

  std::mutex mutex_;  // session_ and over_
  std::unique_ptr<BoardUpdate> session_;
  bool over_ = false;                 // the session returned: its result is final
  std::atomic<int> interrupted_{0};   // before or during the session
  std::atomic<int> afterwards_{0};    // once the session returned
  platform::ChildCancel hookCancel_;  // an interruption ends the hook under way
};

// With `waitSeconds` > 0 and the port not there, tells `say` of the step
// (step::WaitingForPort) and waits for it on `clock`. Returns true when the
// session may start (also when no wait was asked for: the session then
// reports a missing port itself); false with `outcome` saying why: the port
// did not appear in time (exit 4), or the wait was cancelled (the code
// `interrupted` gives, 130 when none).
bool AwaitBoardPort(const std::string& port, double waitSeconds, WaitClock& clock,
                    const std::function<int()>& interrupted,
                    const std::function<void(const BoardStep&)>& say, BoardOutcome& outcome);

// A board whose record could not be kept: its outcome becomes exit 10,
// `records` (or, when an interruption ended the wait, `interruptedCode` and
// `interrupted`), and its message says the record's problem and how the
// board itself ended.
void FailForRecords(BoardOutcome& outcome, const std::string& problem, int interruptedCode = 0);

}  // namespace brevant
