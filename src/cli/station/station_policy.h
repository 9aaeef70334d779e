#pragma once
// The station's rules, apart from its threads, its ports and its screen:
// when a board has come and when it has gone, whether an attempt at a board
// is followed by another (a retry, or a wait for the records store), how
// boards and attempts are counted, and when the station stops taking boards
// (an interruption, a record that could not be kept, the records store
// lost). Pure: it looks at no port and reads no clock (the time comes in as
// `now`); its caller keeps it under the station's lock.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "cli/station/station.h"
#include "platform/port_identity.h"
#include "records/board_counts.h"

namespace brevant::cli {

// A look at a port: whether it is there, and its device node's identity
// (none for a network port, which counts as there: its server answers
// whether or not a board is behind it).
struct PortLook {
  bool present = false;
  std::optional<platform::PortIdentity> identity;
};

// What a port waiting for a board does after a look at it.
enum class ArrivalVerdict { kStop, kBoardCame, kLookAgain };

// What a port showing its board's result does after a look at it.
enum class DepartureVerdict {
  kStop,       // the station takes no more boards
  kNextByKey,  // the operator pressed the port's key: the next board is there
  kGone,       // the board's port disappeared, or another board came on it
  kStays,      // the same board: look again
};

// What follows an attempt at a board.
enum class AttemptVerdict {
  kFinish,        // the board's result
  kRetry,         // another attempt after the retry pause
  kWaitForStore,  // the store was lost before the board's number: once it is back
};

// What the records store's readiness changes for the station.
enum class StoreVerdict {
  kReady,      // there, as it was
  kBack,       // there again after it was lost: boards start again
  kLost,       // lost while it was there
  kLostAnew,   // still lost, for another reason than before
  kStillLost,  // lost, as already said
};

// One board on a port, as the rules keep it.
struct BoardTurn {
  unsigned attempt = 1;  // of the board under way, from 1
  // Attempts at the board that found the store lost before its number:
  // they do not count against --retries.
  unsigned storeWaits = 0;
  // The board's last record said another attempt follows, and none did
  // (board_counts.h: it counts once the port's next board begins).
  bool undecided = false;
  // The port as it was when the board came: another identity is another
  // board. None for a network port.
  std::optional<platform::PortIdentity> identity;
};

class StationPolicy {
 public:
  using Clock = std::chrono::steady_clock;

  StationPolicy(int retries, std::chrono::milliseconds retryPause,
                std::chrono::milliseconds pollInterval, Clock::time_point started);

  // --- a board's coming and going ---
  // A port waiting for a board: `now` is what a look found. A board that
  // came is known from then on by the identity its port had.
  ArrivalVerdict OnArrivalLook(BoardTurn& turn, const PortLook& now) const;
  // A port whose board has ended: its key pressed, or what a look found.
  DepartureVerdict OnDepartureLook(const BoardTurn& turn, const PortLook& now,
                                   bool keyPressed) const;
  // Whether the board that came is still on its port: the same device node.
  static bool StillThere(const BoardTurn& turn, const PortLook& now);
  // When the port is looked at next: after the poll interval; none for a
  // network port once its board has ended (only its key starts the next).
  std::optional<Clock::time_point> NextLook(Clock::time_point now, bool network) const;

  // --- attempts ---
  // Whether a board's `attempt`th attempt (the store's waits not counted)
  // may be followed by another: a cause a retry can help (Retryable) and
  // attempts left of --retries.
  bool RetryAllowed(int exitCode, unsigned attempt) const;
  // Whether no other attempt at the board follows this one, as its record
  // says (`final`): none follows an ok, a cause never retried, the last of
  // --retries, or a station that is stopping. An attempt that found the
  // store lost before its number is followed by another once it is back.
  bool IsLastAttempt(const BoardTurn& turn, int exitCode, bool numberLost) const;
  // After the turn's attempt: `numberLost`, it found the store lost when it
  // was to take its number (nothing was erased); `stillThere`, the board is
  // on its port.
  AttemptVerdict AfterAttempt(const BoardTurn& turn, int exitCode, bool numberLost,
                              bool stillThere) const;
  // When a retry paused from `now` starts.
  Clock::time_point RetryAt(Clock::time_point now) const;
  int Retries() const { return retries_; }
  std::chrono::milliseconds RetryPause() const { return retryPause_; }

  // --- counting (board_counts.h counts the records the same way) ---
  // A new board on `turn`'s port: its number at the station, from 1. A
  // board before it whose retry never came counts as failed now.
  unsigned BoardBegins(BoardTurn& turn);
  // An attempt ended; `final`: its record says no other follows.
  void CountAttempt(BoardTurn& turn, int exitCode, bool final);
  // The board's last attempt ended with `exitCode`; `hookFailed`: its
  // recipe hook ran and failed.
  void BoardEnded(int exitCode, bool hookFailed);

  // --- stopping ---
  // An interruption: the first stops taking boards (true); the next ones
  // interrupt the boards under way (false).
  bool Interrupt(int exitCode);
  // A record could not be kept: no new board from now on. True the first time.
  bool StopForRecords(const std::string& why);
  // Whether an attempt's end stops the station for its records: a records
  // failure other than a store lost before the board's number.
  static bool StopsForRecords(int exitCode, bool numberLost);
  // The records store's readiness: `why` it is not ready.
  StoreVerdict OnStoreReadiness(bool ready, const std::string& why);

  bool Stopping() const { return stopping_; }
  // Boards that start from now on are interrupted at once, with InterruptCode.
  bool InterruptsBoards() const { return interrupts_ > 1; }
  bool Interrupted() const { return interrupts_ > 0; }
  int InterruptCode() const { return interruptCode_; }
  // While not empty: the records store is lost (why), and no new board starts.
  const std::string& StoreLost() const { return storeLost_; }
  const records::BoardCounts& Counts() const { return counts_; }
  const StationOutcome& Outcome() const { return outcome_; }
  double SecondsSinceStart(Clock::time_point now) const;

 private:
  int retries_;
  std::chrono::milliseconds retryPause_;
  std::chrono::milliseconds pollInterval_;
  Clock::time_point started_;
  StationOutcome outcome_;
  records::BoardCounts counts_;
  unsigned boardsStarted_ = 0;
  std::string storeLost_;
  bool stopping_ = false;
  int interrupts_ = 0;
  int interruptCode_ = 0;
};

// The port a key picks (Enter or 1 for one port, a port's number for
// several); none for another key.
std::optional<std::size_t> PortOfKey(char key, std::size_t ports);

}  // namespace brevant::cli
