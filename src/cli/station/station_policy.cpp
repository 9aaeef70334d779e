/*
 * Decides what a station's ports do next and keeps its counts, exit code and stop state. A board's
 * turn runs from OnArrivalLook to BoardBegins, then through IsLastAttempt, CountAttempt and
 * AfterAttempt for an attempt, and closes with BoardEnded. What concerns one board lives in the
 * caller's BoardTurn; the members here are shared by all ports.
 */
#include "cli/station/station_policy.h"

#include "update/exit_codes.h"

namespace brevant::cli {

StationPolicy::StationPolicy(int retries, std::chrono::milliseconds retryPause,
                             std::chrono::milliseconds pollInterval, Clock::time_point started)
    : retries_(retries), retryPause_(retryPause), pollInterval_(pollInterval), started_(started) {}

ArrivalVerdict StationPolicy::OnArrivalLook(BoardTurn& turn, const PortLook& now) const {
  if (stopping_) return ArrivalVerdict::kStop;
  if (!now.present) return ArrivalVerdict::kLookAgain;
  turn.identity = now.identity;
  return ArrivalVerdict::kBoardCame;
}

// The order of the tests sets the precedence: a stopping station ignores the key, and a key press
// starts the next board even if the port looks unchanged.
DepartureVerdict StationPolicy::OnDepartureLook(const BoardTurn& turn, const PortLook& now,
                                                bool keyPressed) const {
  if (stopping_) return DepartureVerdict::kStop;
  if (keyPressed) return DepartureVerdict::kNextByKey;
  return StillThere(turn, now) ? DepartureVerdict::kStays : DepartureVerdict::kGone;
}

// For a network port both identities are empty and compare equal, so the board counts as there as
// long as the port does.
bool StationPolicy::StillThere(const BoardTurn& turn, const PortLook& now) {
  return now.present && now.identity == turn.identity;
}

std::optional<StationPolicy::Clock::time_point> StationPolicy::NextLook(Clock::time_point now,
                                                                        bool network) const {
  if (network) return std::nullopt;
  return now + pollInterval_;
}

bool StationPolicy::RetryAllowed(int exitCode, unsigned attempt) const {
  return Retryable(exitCode) && attempt <= static_cast<unsigned>(retries_);
}

// The answer leaves out whether the board is still on its port, so AfterAttempt can finish a board
// that this said would go on; CountAttempt marks such a board undecided and BoardBegins settles
// it. Store waits come off the attempt number: attempt 3 after one wait counts as 2 against
// --retries.
bool StationPolicy::IsLastAttempt(const BoardTurn& turn, int exitCode, bool numberLost) const {
  if (numberLost) return false;
  return stopping_ || !RetryAllowed(exitCode, turn.attempt - turn.storeWaits);
}

AttemptVerdict StationPolicy::AfterAttempt(const BoardTurn& turn, int exitCode, bool numberLost,
                                           bool stillThere) const {
  if (numberLost) return AttemptVerdict::kWaitForStore;
  if (!RetryAllowed(exitCode, turn.attempt - turn.storeWaits) || !stillThere || stopping_) {
    return AttemptVerdict::kFinish;
  }
  return AttemptVerdict::kRetry;
}

StationPolicy::Clock::time_point StationPolicy::RetryAt(Clock::time_point now) const {
  return now + retryPause_;
}

unsigned StationPolicy::BoardBegins(BoardTurn& turn) {
  // A board whose retry did not come (taken away, or the station stopped,
  // during the pause) counts as failed once the port's next board begins.
  if (turn.undecided) {
    turn.undecided = false;
    --counts_.retrying;
    ++counts_.failed;
    outcome_.failed = counts_.failed;
  }
  turn.attempt = 1;
  turn.storeWaits = 0;
  return ++boardsStarted_;
}

// A board enters `retrying` on its first attempt and leaves it on its final one. A board that
// fails once and then passes adds 2 to attempts, 1 each to failedAttempts, boards and ok, and
// nothing to retrying or firstPassOk.
void StationPolicy::CountAttempt(BoardTurn& turn, int exitCode, bool final) {
  ++counts_.attempts;
  if (exitCode != 0) ++counts_.failedAttempts;
  if (turn.attempt == 1) {
    ++counts_.boards;
    ++counts_.retrying;
  }
  turn.undecided = !final;
  if (!final) return;
  --counts_.retrying;
  if (exitCode == 0) {
    ++counts_.ok;
    if (turn.attempt == 1) ++counts_.firstPassOk;
  } else {
    ++counts_.failed;
  }
  outcome_.ok = counts_.ok;
  outcome_.failed = counts_.failed;
}

// Boards ending with 0, 7 and 6 leave the exit code at 7.
void StationPolicy::BoardEnded(int exitCode, bool hookFailed) {
  // The station's exit code is its first failed board's, unless it stopped
  // for its records.
  if (exitCode != 0 && outcome_.exitCode == 0) outcome_.exitCode = exitCode;
  if (!outcome_.recordsFailure.empty()) outcome_.exitCode = EXIT_RECORDS;
  if (hookFailed) ++outcome_.hooksFailed;
}

bool StationPolicy::Interrupt(int exitCode) {
  ++interrupts_;
  interruptCode_ = exitCode;
  if (interrupts_ > 1) return false;
  stopping_ = true;
  return true;
}

// Only the first reason is kept. `why` must not be empty, since an empty recordsFailure means no
// failure.
bool StationPolicy::StopForRecords(const std::string& why) {
  if (!outcome_.recordsFailure.empty()) return false;
  outcome_.recordsFailure = why;
  outcome_.exitCode = EXIT_RECORDS;
  stopping_ = true;
  return true;
}

bool StationPolicy::StopsForRecords(int exitCode, bool numberLost) {
  return exitCode == EXIT_RECORDS && !numberLost;
}

// An empty storeLost_ means the store is there, so `why` must not be empty when `ready` is false.
// Starting from there, reasons a, a, b and then ready twice give kLost, kStillLost, kLostAnew,
// kBack and kReady.
StoreVerdict StationPolicy::OnStoreReadiness(bool ready, const std::string& why) {
  if (ready) {
    if (storeLost_.empty()) return StoreVerdict::kReady;
    storeLost_.clear();
    return StoreVerdict::kBack;
  }
  if (storeLost_ == why) return StoreVerdict::kStillLost;
  const bool wasThere = storeLost_.empty();
  storeLost_ = why;
  return wasThere ? StoreVerdict::kLost : StoreVerdict::kLostAnew;
}

double StationPolicy::SecondsSinceStart(Clock::time_point now) const {
  return std::chrono::duration<double>(now - started_).count();
}

std::optional<std::size_t> PortOfKey(char key, std::size_t ports) {
  // `ports` stands for no match until a key fits. With three ports '2' gives index 1, while '5'
  // gives 4 and is refused by the bound; Enter picks nothing.
  std::size_t index = ports;
  if (ports == 1 && (key == '\n' || key == '1')) index = 0;
  if (ports > 1 && key >= '1' && key <= '9') index = static_cast<std::size_t>(key - '1');
  if (index >= ports) return std::nullopt;
  return index;
}

}  // namespace brevant::cli
