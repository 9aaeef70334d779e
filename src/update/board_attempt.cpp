// One attempt at one board (board_attempt.h): the port wait, the session, and
// what becomes of its record.

#include "update/board_attempt.h"

#include <cmath>

#include "platform/port_presence.h"
#include "update/board_wording.h"
#include "update/exit_codes.h"

namespace brevant {

BoardAttempt::BoardAttempt(BoardJob job, BoardReport& out, AttemptRecords records,
                           double waitSeconds, AttemptKind kind)
    : job_(std::move(job)), out_(out), records_(records), waitSeconds_(waitSeconds), kind_(kind) {}

BoardAttempt::~BoardAttempt() {
  End();
}

BoardOutcome BoardAttempt::Run() {
  return Attempt(false);
}

BoardOutcome BoardAttempt::Again() {
  job_.attempt += 1;
  return Attempt(true);
}

BoardOutcome BoardAttempt::RecordOnly(BoardOutcome failed) {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  // Nothing was tried on the board: no hook.
  if (kind_ == AttemptKind::kFlash) Keep(failed, std::chrono::system_clock::now(), false);
  return failed;
}

void BoardAttempt::End() {
  // Ending a session publishes its port's close and joins its workers:
  // never under the lock an interruption takes, since a front end's
  // observer and its interruption hold their own.
  std::unique_ptr<BoardUpdate> ended;
  {
    std::lock_guard lock(mutex_);
    ended = std::move(session_);
  }
  if (ended) ended->End();
}

void BoardAttempt::Interrupt(int exitCode) {
  std::lock_guard lock(mutex_);
  hookCancel_.Cancel();
  if (records_.store) records_.store->Interrupt();
  if (over_) {
    afterwards_.store(exitCode);
    if (records_.log) records_.log->Interrupt();
    return;
  }
  interrupted_.store(exitCode);
  clock_.Cancel();
  if (session_) session_->Interrupt(exitCode);
}

BoardOutcome BoardAttempt::Attempt(bool again) {
  const auto start = std::chrono::steady_clock::now();
  const auto startedAt = std::chrono::system_clock::now();
  BoardOutcome outcome;
  {
    std::lock_guard lock(mutex_);
    over_ = false;
  }
  // The same DFU session when the last attempt left it open; else the
  // board is begun again, keeping its number.
  const bool resume = again && session_ && session_->Resumable();
  bool there = true;
  if (!resume) {
    there = AwaitBoardPort(
        job_.port, again ? 0 : waitSeconds_, clock_, [&] { return interrupted_.load(); },
        [&](const BoardStep& step) { out_.Step(step); }, outcome);
    if (!there) out_.Error(outcome.message);
  }
  if (there) {
    if (!resume) {
      End();
      auto fresh = std::make_unique<BoardUpdate>(job_, out_);
      std::lock_guard lock(mutex_);
      session_ = std::move(fresh);
      if (const int code = interrupted_.load()) session_->Interrupt(code);
    }
    outcome = resume                            ? session_->Again()
              : kind_ == AttemptKind::kLeaveDfu ? session_->LeaveDfu()
                                                : session_->Run();
    // The next fresh session keeps the number.
    if (outcome.serial) job_.serial = outcome.serial;
  }
  {
    // The record is written as the board ended, interrupted or not; only a
    // later interruption ends the waits for its store and the log's lock.
    std::lock_guard lock(mutex_);
    over_ = true;
    if (records_.store) records_.store->Resume();
    if (records_.log) records_.log->Resume();
  }
  outcome.attemptSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  outcome.lastAttempt = !job_.isLastAttempt || job_.isLastAttempt(outcome);
  if (kind_ == AttemptKind::kFlash) Keep(outcome, startedAt, outcome.lastAttempt);
  return outcome;
}

void BoardAttempt::RunHook(BoardOutcome& outcome) {
  if (!job_.hooks.Any() || interrupted_.load() != 0 || afterwards_.load() != 0) return;
  HookFacts f;
  if (outcome.serial) f.serial = std::to_string(*outcome.serial);
  f.port = job_.port;
  f.station = job_.tags.station;
  f.lot = job_.tags.lot;
  f.operatorName = job_.tags.operatorName;
  f.executeText = outcome.executeText;
  f.fileSha256 = outcome.fileSha256;
  f.imageSha256 = outcome.imageSha256;
  f.attempt = job_.attempt;
  f.result = outcome.result;
  outcome.hook = RunBoardHook(job_.hooks, outcome.exitCode == 0, f, hookCancel_);
}

void BoardAttempt::Keep(BoardOutcome& outcome, std::chrono::system_clock::time_point started,
                        bool hook) {
  BoardJob job = job_;
  job.observer = nullptr;
  const auto code = [this] {
    const int later = afterwards_.load();
    const int during = interrupted_.load();
    return later != 0 ? later : during != 0 ? during : 130;
  };
  if (records_.store) {
    const RecordKept kept = records_.store->Keep(job, outcome, started);
    switch (kept.keeping) {
      case RecordKeeping::kKept:
        break;
      case RecordKeeping::kSpooled:
        // The board's own failure comes first.
        if (outcome.exitCode == 0 && records_.spooled == SpooledRecord::kFailsTheBoard) {
          outcome.Fail(BoardFailure::kRecords, kept.why);
          out_.Error(kept.why);
        } else {
          out_.Warning(kept.why);
        }
        break;
      case RecordKeeping::kInterrupted:
        FailForRecords(outcome, kept.why, code());
        out_.Error(outcome.message);
        break;
      case RecordKeeping::kRefused:
        FailForRecords(outcome, kept.why);
        out_.Error(outcome.message);
        break;
    }
  }
  if (hook) RunHook(outcome);
  if (records_.log) {
    const RecordKept kept = records_.log->Keep(job, outcome, started);
    if (kept.keeping != RecordKeeping::kKept) {
      FailForRecords(outcome, kept.why, afterwards_.load());
      out_.Error(outcome.message);
    }
  }
}

bool AwaitBoardPort(const std::string& port, double waitSeconds, WaitClock& clock,
                    const std::function<int()>& interrupted,
                    const std::function<void(const BoardStep&)>& say, BoardOutcome& outcome) {
  if (waitSeconds <= 0) return true;
  const auto present = [&] { return platform::SerialPortPresent(port); };
  if (present()) return true;
  say(step::WaitingForPort{port, waitSeconds});
  const auto limit =
      std::chrono::milliseconds(static_cast<long long>(std::ceil(waitSeconds * 1000)));
  switch (WaitForPort(present, limit, clock)) {
    case PortWaitResult::kPresent:
      return true;
    case PortWaitResult::kTimedOut:
      outcome.Fail(BoardFailure::kPort, PortWaitTimedOutText(port, waitSeconds));
      return false;
    case PortWaitResult::kCancelled:
      break;
  }
  const BoardFailure why = InterruptionOf(interrupted());
  outcome.Fail(why, PortWaitInterruptedText(ExitCodeOf(why), port));
  return false;
}

void FailForRecords(BoardOutcome& outcome, const std::string& problem, int interruptedCode) {
  const std::string board = outcome.exitCode == 0
                                ? "the board itself was flashed"
                                : "the board itself failed (" + outcome.FailureWords() + ")";
  outcome.Fail(interruptedCode != 0 ? InterruptionOf(interruptedCode) : BoardFailure::kRecords,
               problem + "; " + board);
}

}  // namespace brevant
