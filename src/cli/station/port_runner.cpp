/*
 * Runs one station port's loop: wait for the records store, wait for a board, make its attempts,
 * show the result, wait for the board to go. The policy turns looks at the port and attempt
 * outcomes into verdicts, and the loop acts on them and passes what to show to the view. Policy,
 * view, turn and key flags are used under the station's mutex, which is released for slow work
 * such as port looks, store checks and the attempts themselves. An attempt calls back into this
 * code through its output, the observer, the serial hook and the last-attempt question, and three
 * of these take that mutex.
 */
#include "cli/station/port_runner.h"

#include <cstdio>
#include <optional>
#include <utility>
#include <variant>

#include "cli/output/log_record_sink.h"
#include "cli/records/board_records.h"
#include "cli/terminal/safe_text.h"
#include "cli/terminal/terminal_output.h"
#include "platform/network_port_name.h"
#include "platform/port_identity.h"
#include "update/board_wording.h"
#include "update/image_check.h"

namespace brevant::cli {

// A board's session steps, lines and progress, into the port's view; its
// detail lines (-v) on standard error, naming the port.
class PortRunner::Output final : public TerminalOutput {
 public:
  explicit Output(PortRunner& port)
      : TerminalOutput(nullptr, ProgressShown::kNone, true), port_(port) {
    SetDetail(port.parts_.detail);
  }
  // The line goes straight to standard error without the station's lock; an event for which the
  // detail lines have no text prints nothing.
  void Event(const UpdateEvent& event) override {
    if (const auto line = Detail().For(event)) {
      std::fprintf(stderr, "%s: %s\n", TerminalSafe(port_.job_.port).c_str(),
                   TerminalSafe(*line).c_str());
    }
  }
  void Step(const BoardStep& step) override { Show(StepText(step)); }
  void Line(const std::string& text) override { Show(text); }
  void Progress(std::uint32_t bytes, std::uint32_t total, double seconds) override {
    std::lock_guard lock(port_.parts_.mutex);
    port_.parts_.view.ProgressLocked(port_.index_, port_.turn_.attempt, bytes, total, seconds);
  }
  bool ShowsProgress() const override { return true; }
  void Error(const std::string&) override {}  // the result line says it
  void Warning(const std::string& text) override { Show(WarningText(text)); }

 private:
  void Show(const std::string& text) {
    std::lock_guard lock(port_.parts_.mutex);
    port_.parts_.view.StepLocked(port_.index_, text);
  }

  PortRunner& port_;
};

// network_ reads job_.port after the job was moved in, which holds because job_ is declared before
// network_ in the class.
PortRunner::PortRunner(StationParts& parts, std::size_t index, BoardJob job)
    : parts_(parts),
      index_(index),
      job_(std::move(job)),
      network_(platform::IsNetworkPortName(job_.port)) {
  // The job keeps a raw pointer to this object, and so does the copy made in RunBoard, so the
  // runner must stay at one address and outlive its attempts.
  job_.observer = this;
  if (parts_.options.records && job_.takeSerial) {
    // Wraps the job's own serial hook, which is moved into the lambda before the wrapper replaces
    // it. Number requests thus pass through here, and numberLost_ records whether a missing number
    // came with a lost store.
    job_.takeSerial = [this, keeper = parts_.options.records,
                       take = std::move(job_.takeSerial)](const SerialTakeOptions& o) {
      SerialTake got = take(o);
      numberLost_.store(!got.number && keeper->Lost());
      return got;
    };
  }
}

// Called while an attempt runs, so RunAttempt must not hold the mutex around it: the lock taken
// here is not recursive.
void PortRunner::OnUpdateEvent(const UpdateEvent& e) {
  std::lock_guard lock(parts_.mutex);
  StationPortView& view = parts_.view.PortLocked(index_);
  if (const auto* exec = std::get_if<ev::ExecuteInformation>(&e)) {
    view.executeText = exec->text;
  } else if (const auto* erased = std::get_if<ev::Erased>(&e)) {
    view.total = erased->imageSize;
    view.writing = erased->systemMode == 0;
  } else {
    // Other events change nothing in the view, so they skip the change notice below.
    return;
  }
  parts_.view.ChangedLocked();
}

// attempt_ points at a local of RunBoard. RunAttempt sets and clears it under the same lock, so a
// caller holding the lock finds either a live attempt or null.
void PortRunner::InterruptLocked(int exitCode) {
  if (attempt_) attempt_->Interrupt(exitCode);
}

// A press before the result shows is dropped, not saved for later: only Finish arms the key.
void PortRunner::KeyPressedLocked() {
  if (!keyArmed_) return;
  keyPressed_ = true;
  parts_.changed.notify_all();
}

void PortRunner::Run() {
  for (;;) {
    // No new board while the records store is lost: before the wait for
    // the board (its line keeps its last result), and again once it came.
    if (!WaitForStore()) break;
    if (!WaitForBoard()) break;
    if (!WaitForStore()) break;
    RunBoard();
    if (!WaitForBoardToGo()) break;
  }
  std::lock_guard lock(parts_.mutex);
  parts_.view.StoppedLocked(index_);
  parts_.view.ChangedLocked();
}

PortLook PortRunner::Look() const {
  if (network_) return {true, std::nullopt};
  const auto identity = platform::IdentifyPort(job_.port);
  return {identity.has_value(), identity};
}

// Without a next look from the policy the wait has no timeout and ends only when `woken` holds, so
// whoever changes what `woken` tests must notify `changed`.
template <typename Woken>
void PortRunner::WaitForNextLook(std::unique_lock<std::mutex>& lock, Woken woken) {
  if (const auto next = parts_.policy.NextLook(StationPolicy::Clock::now(), network_)) {
    parts_.changed.wait_until(lock, *next, woken);
  } else {
    parts_.changed.wait(lock, woken);
  }
}

bool PortRunner::WaitForBoard() {
  StationPolicy& policy = parts_.policy;
  std::unique_lock lock(parts_.mutex);
  if (policy.Stopping()) return false;
  parts_.view.WaitingLocked(index_);
  for (;;) {
    // Looking at the port can take time, so other ports may use the shared state meanwhile. The
    // verdict is asked only after relocking, and so sees a stop that came during the look.
    lock.unlock();
    const PortLook now = Look();
    lock.lock();
    switch (policy.OnArrivalLook(turn_, now)) {
      case ArrivalVerdict::kStop:
        return false;
      case ArrivalVerdict::kBoardCame:
        return true;
      case ArrivalVerdict::kLookAgain:
        WaitForNextLook(lock, [&] { return policy.Stopping(); });
        break;
    }
  }
}

bool PortRunner::WaitForBoardToGo() {
  StationPolicy& policy = parts_.policy;
  std::unique_lock lock(parts_.mutex);  // the key was armed with the result
  for (bool done = false; !done;) {
    lock.unlock();
    // Gone, or replaced by another board (another device node) since.
    const PortLook now = Look();
    lock.lock();
    switch (policy.OnDepartureLook(turn_, now, keyPressed_)) {
      case DepartureVerdict::kStop:
        done = true;
        break;
      case DepartureVerdict::kNextByKey:
        parts_.view.EventLineLocked(index_, "next board (key)");
        done = true;
        break;
      case DepartureVerdict::kGone:
        parts_.view.EventLineLocked(index_, "board gone");
        done = true;
        break;
      case DepartureVerdict::kStays:
        WaitForNextLook(lock, [&] { return policy.Stopping() || keyPressed_; });
        break;
    }
  }
  // Presses are ignored from here until the next board's Finish.
  keyArmed_ = false;
  return !policy.Stopping();
}

void PortRunner::RunBoard() {
  {
    std::lock_guard lock(parts_.mutex);
    if (parts_.policy.Stopping()) return;  // stopped between the board's coming and its start
    const unsigned board = parts_.policy.BoardBegins(turn_);
    // Set before job_ is copied below, so that all attempts at this board carry one key and the
    // next board gets another.
    job_.tags.boardKey = records::NewRecordId();
    parts_.view.BoardBeganLocked(index_, board);
  }
  WarnIfThePinnedFileChanged();
  Output output(*this);
  const StationOptions& options = parts_.options;
  std::optional<StoreRecordSink> store;
  if (options.records) store.emplace(*options.records, options.recordsUrl, parts_.listed);
  std::optional<LogRecordSink> log;
  if (!options.logPath.empty()) log.emplace(options.logPath, parts_.listed);
  BoardJob job = job_;
  job.mayRetry = options.retries > 0;
  // Whether no other attempt follows, as the attempt's record says: asked
  // once, before the record is kept, and counted the same way.
  job.isLastAttempt = [this](const BoardOutcome& o) {
    // Takes the station's lock itself, so the attempt must ask this while its thread does not hold
    // it.
    std::lock_guard lock(parts_.mutex);
    return parts_.policy.IsLastAttempt(turn_, o.exitCode, numberLost_.load());
  };
  // A record that reached only the spool is a warning here: the line goes
  // on, and the record is sent once the store is back.
  BoardAttempt attempt(job, output,
                       {store ? &*store : nullptr, log ? &*log : nullptr, SpooledRecord::kWarns});
  for (;;) {
    const BoardOutcome outcome = RunAttempt(attempt);
    if (!AnotherAttempt(outcome)) {
      attempt.End();
      Finish(outcome);
      return;
    }
  }
}

// Makes one attempt and books its outcome: Run for the board's first, Again for later ones on the
// same BoardAttempt.
BoardOutcome PortRunner::RunAttempt(BoardAttempt& attempt) {
  numberLost_.store(false);
  bool first = false;
  {
    std::lock_guard lock(parts_.mutex);
    first = turn_.attempt == 1;
    parts_.view.AttemptBeganLocked(index_);
    attempt_ = &attempt;
    // An interruption that came while attempt_ was null had no attempt to reach. Checking under
    // the lock that publishes the pointer leaves no gap between the two ways of delivery.
    if (parts_.policy.InterruptsBoards()) attempt.Interrupt(parts_.policy.InterruptCode());
  }
  const BoardOutcome outcome = first ? attempt.Run() : attempt.Again();
  std::lock_guard lock(parts_.mutex);
  attempt_ = nullptr;
  parts_.policy.CountAttempt(turn_, outcome.exitCode, outcome.lastAttempt);
  // A board that found the store lost before its number holds the station
  // only until the store is back; any other records failure stops it.
  if (StationPolicy::StopsForRecords(outcome.exitCode, numberLost_.load())) {
    StopForRecordsLocked(outcome.message);
  }
  parts_.view.AttemptEndedLocked(index_, attempt.Job(), outcome);
  return outcome;
}

bool PortRunner::AnotherAttempt(const BoardOutcome& outcome) {
  StationPolicy& policy = parts_.policy;
  // Takes the flag and clears it, so one lost number leads to one wait for the store. The local
  // copy stays true until that wait fails.
  bool numberLost = numberLost_.exchange(false);
  for (;;) {
    const PortLook now = Look();
    std::unique_lock lock(parts_.mutex);
    switch (policy.AfterAttempt(turn_, outcome.exitCode, numberLost,
                                StationPolicy::StillThere(turn_, now))) {
      case AttemptVerdict::kFinish:
        return false;
      case AttemptVerdict::kRetry:
        // The pause returns with the lock held again, as the attempt counter below needs.
        if (!PauseBeforeRetry(lock, outcome)) return false;
        ++turn_.attempt;
        return true;
      case AttemptVerdict::kWaitForStore:
        parts_.view.StepLocked(
            index_, "the records store is lost: the board waits for it (nothing was erased)");
        // WaitForStore locks the same mutex, so it must be free here.
        lock.unlock();
        if (WaitForStore() && StationPolicy::StillThere(turn_, Look())) {
          lock.lock();
          // Both counters rise together, so attempt minus storeWaits stays the same and the wait
          // uses up no retry.
          ++turn_.storeWaits;
          ++turn_.attempt;
          return true;
        }
        // Stopped, or the board went meanwhile: its attempt is judged as any other.
        numberLost = false;
        break;
    }
  }
}

bool PortRunner::PauseBeforeRetry(std::unique_lock<std::mutex>& lock, const BoardOutcome& outcome) {
  StationPolicy& policy = parts_.policy;
  // Waits for the store are left out of the number shown. With 2 retries, turn_.attempt 3 and
  // storeWaits 1, the line says attempt 2 failed and announces attempt 3 of 3.
  const unsigned attempt = turn_.attempt - turn_.storeWaits;
  StationPortView& view = parts_.view.PortLocked(index_);
  view.step = "attempt " + std::to_string(attempt) + " failed (" +
              ResultAndExit(outcome.result, outcome.exitCode) + "); again in " +
              std::to_string(policy.RetryPause().count()) + " ms, attempt " +
              std::to_string(attempt + 1) + " of " + std::to_string(policy.Retries() + 1);
  parts_.view.EventLineLocked(index_, view.step + ": " + outcome.message);
  parts_.view.ChangedLocked();
  if (parts_.changed.wait_until(lock, policy.RetryAt(StationPolicy::Clock::now()),
                                [&] { return policy.Stopping(); })) {
    return false;
  }
  // The board may have been swapped during the pause, so the port is looked at again; the caller
  // expects the lock held on return.
  lock.unlock();
  const PortLook now = Look();
  lock.lock();
  return StationPolicy::StillThere(turn_, now);
}

bool PortRunner::WaitForStore() {
  records::RecordsKeeper* keeper = parts_.options.records;
  if (!keeper) return true;
  StationPolicy& policy = parts_.policy;
  std::unique_lock lock(parts_.mutex);
  for (;;) {
    if (policy.Stopping()) return false;
    lock.unlock();
    const records::Readiness r = keeper->Ready(records::KeeperClock::now());
    lock.lock();
    if (r.ready) {
      // Ports share the lost state through the policy, and the view is told only on the kBack
      // verdict. Without a keeper this is never reached.
      if (policy.OnStoreReadiness(true, {}) == StoreVerdict::kBack) parts_.view.StoreBackLocked();
      return true;
    }
    if (policy.Stopping()) return false;
    // The failure text goes along so that the policy can tell a first loss from a new one; other
    // verdicts leave the view as it is.
    switch (policy.OnStoreReadiness(false, r.status.message)) {
      case StoreVerdict::kLost:
        parts_.view.StoreLostLocked(true);
        break;
      case StoreVerdict::kLostAnew:
        parts_.view.StoreLostLocked(false);
        break;
      default:
        break;
    }
    // Until the next try, or until another port found the store back.
    parts_.changed.wait_until(lock, r.nextTry,
                              [&] { return policy.Stopping() || policy.StoreLost().empty(); });
  }
}

void PortRunner::Finish(const BoardOutcome& outcome) {
  std::lock_guard lock(parts_.mutex);
  parts_.policy.BoardEnded(outcome.exitCode, outcome.hook && outcome.hook->failed);
  parts_.view.BoardEndedLocked(index_, outcome, turn_.attempt);
  // From the moment the result shows, the board's key starts the next.
  keyArmed_ = true;
  // WaitForBoardToGo leaves a used press set. Without this reset the next board's wait would take
  // it for a new one.
  keyPressed_ = false;
}

void PortRunner::StopForRecordsLocked(const std::string& why) {
  // When the policy declines the stop, nothing is shown again.
  if (!parts_.policy.StopForRecords(why)) return;
  // Ports with an attempt under way are left alone. The calling port counts as idle, since
  // RunAttempt has already cleared its attempt_.
  for (std::size_t i = 0; i < parts_.ports.size(); ++i) {
    if (!parts_.ports[i]->UnderWayLocked()) parts_.view.StoppedLocked(i);
  }
  parts_.view.RecordsStoppedLocked();
}

void PortRunner::WarnIfThePinnedFileChanged() {
  if (!job_.image || parts_.pinnedFileChangeWarned.load()) return;
  const CheckedImage now = LoadCheckedImage(job_.file, job_.raw, job_.base);
  // A file that no longer loads as an image counts as changed too.
  if (now.image && now.image->Sha256() == job_.image->Sha256()) return;
  // Two ports can both pass the first check and load the file; the exchange lets just one of them
  // give the warning.
  if (parts_.pinnedFileChangeWarned.exchange(true)) return;
  std::lock_guard lock(parts_.mutex);
  parts_.view.StepLocked(index_, WarningText(PinnedImageKeptText(job_.file, job_.image->Sha256())));
}

}  // namespace brevant::cli
