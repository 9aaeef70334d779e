#pragma once
// The board update: the one procedure every front end runs for a board
// (brevant-cli flash, several boards at once, the station). On one port it
// opens the port, switches DFU mode on (switching it off and on once when the
// device is already in DFU mode), checks the device's execute text and that
// its system mode allows an erase, takes the board's number and stamps it
// into a copy of the image, starts the update, follows it block by block,
// switches DFU mode off and closes the port. The bytes sent are the snapshot
// checked at the start (with the board's number): the file is never read
// again, and a device that announces itself again before the erase fails the
// board. It drives the update service (update_service.h) and reads only its
// typed events, never a text meant for the window.
//
// What the events told it is gathered in board_stages.h; each step is
// reported as a typed value (board_steps.h) through a BoardReport; why a
// board failed is worded in board_wording.h, and the outcome's exit code is
// one of exit_codes.h.
//
// Who owns which wait: the service's workers own the protocol and its
// guard timer (TMR_FW_BURN: kEraseGuardMs for the erase, kBlockGuardMs per
// block, protocol/update_timeouts.h); the session waits only for events,
// each wait bounded: the connect time-out, a grace for the execute
// information after DFU on, the DFU off reply, and a watchdog should no event
// arrive at all.
//
// Threads: Run and LeaveDfu on one thread; Interrupt from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image_snapshot.h"
#include "protocol/update_timeouts.h"
#include "update/board_failure.h"
#include "update/board_hook.h"
#include "update/board_report.h"
#include "update/event_queue.h"
#include "update/image_stamp.h"
#include "update/serial_counter.h"

namespace brevant {

// What a board's records (the update log, the JSON) say of where and for
// what it was flashed, besides its outcome.
struct RecordTags {
  std::string station;       // --station, the host name by default
  std::string lot;           // --lot, empty when not given
  std::string operatorName;  // --operator, empty when not given
  // The board these attempts are at (records/attempt_record.h): the same
  // for every attempt at one board; empty: a board of this attempt alone.
  std::string boardKey;
};

struct BoardOutcome;

struct BoardJob {
  std::string port;
  std::string file;
  int connectTimeoutMs = 5000;
  int readIntervalMs = 0;
  bool stayInDfu = false;
  bool raw = false;        // send the file's bytes as they are, whatever its name and content
  std::uint32_t base = 0;  // the file's address of APROM's first byte (ImagePlacement)
  // The image this board gets, loaded and checked once by whoever runs
  // several boards; empty: the session loads and checks `file` itself. Either
  // way the file is never read again during the run.
  std::optional<ImageSnapshot> image;
  // The SHA-256 the image must have (lower-case hex, a recipe's pin); empty:
  // any. A board whose image differs fails with exit 3 before DFU on.
  std::string pinnedSha256;
  // The guard times of the erase and of each block.
  GuardTimes guards;
  // True: every frame sent and received reaches the report (BoardReport::Event).
  bool frames = false;
  // Also told every update event of the run (a display of several boards);
  // it must take each at once and not call back into the session.
  UpdateObserver* observer = nullptr;
  // --expect: the execute text must match one of these (none: any text).
  std::vector<std::string> expect;
  // --stamp and --serial-file: a number taken once the device passed
  // --expect and is about to be erased, written into its image.
  std::optional<StampSpec> stamp;
  std::string serialFile;
  // A number this board took on an earlier attempt (a retry): stamped again
  // instead of taking a new one, so that the board keeps it.
  std::optional<std::uint64_t> serial;
  // A station with --retries: a transient failure (Retryable) leaves the
  // port open and the device in DFU mode, for Again.
  bool mayRetry = false;
  // Which attempt at this board this run is (a station's --retries), from 1,
  // and what its records say.
  unsigned attempt = 1;
  RecordTags tags;
  // Where the number comes from instead of the serial file (a records
  // store's pool): asked at the same moment, once per board.
  std::function<SerialTake(const SerialTakeOptions&)> takeSerial;
  // Whether no other attempt at this board follows the one that ended so
  // (a station's retries), asked once before its record is kept: what the
  // record says (`final`) and how the attempt is counted. Empty: none
  // follows.
  std::function<bool(const BoardOutcome&)> isLastAttempt;
  // A recipe's on-ok and on-fail: run after the board's last attempt.
  BoardHooks hooks;
  // Called once the device answered the last frame: from then on the run
  // reports its result whatever signal arrives.
  std::function<void()> onLastAnswer;
};

struct BoardOutcome {
  // How it ended: the failure, and its exit code and result name from the
  // failure table (board_failure.h). Set together, by Fail.
  BoardFailure failure = BoardFailure::kNone;
  int exitCode = 0;
  std::string result = "ok";  // the JSON "result"
  std::string message;        // why it failed, for people
  void Fail(BoardFailure f, std::string why) {
    failure = f;
    exitCode = ExitCodeOf(f);
    result = ResultOf(f);
    message = std::move(why);
  }
  // "write, exit 7: the device refused block 3"
  std::string FailureWords() const { return ResultAndExit(result, exitCode) + ": " + message; }
  std::uint32_t size = 0;
  std::uint16_t checksum = 0;
  std::string fileSha256;   // SHA-256 of the file's image as loaded and checked (hex)
  std::string imageSha256;  // of the image sent: the file's with the serial number stamped in
  std::uint32_t blocksSent = 0;
  std::uint32_t bytesAcknowledged = 0;
  double seconds = 0;  // from the erase frame to the last acknowledgement
  // The whole attempt, the wait for the port included: what the JSON and the
  // update log call "seconds". Set by whoever ran the session.
  double attemptSeconds = 0;
  bool dfuExitConfirmed = false;
  bool recoveredFromDfu = false;  // DFU mode was switched off and on to begin
  std::string executeText;
  std::optional<std::uint64_t> serial;  // the number this board took (kept when it failed)
  // No other attempt at the board follows this one (BoardJob::isLastAttempt).
  bool lastAttempt = true;
  // The recipe's hook, when one ran after this (last) attempt.
  std::optional<HookRun> hook;
};

class BoardUpdate {
 public:
  BoardUpdate(BoardJob job, BoardReport& out);
  ~BoardUpdate();
  BoardUpdate(const BoardUpdate&) = delete;
  BoardUpdate& operator=(const BoardUpdate&) = delete;

  // brevant-cli flash.
  BoardOutcome Run();
  // The next attempt at the same board after Run or Again ended with a
  // transient failure, while Resumable: in the same DFU session, the erase
  // again as the operator's Start would, with the same image and number; a
  // device that stopped answering gets DFU on first, never DFU off.
  BoardOutcome Again();
  bool Resumable() const;
  // Closes the port (once the board gets no further attempt).
  void End();
  // brevant-cli leave-dfu: switches DFU mode off so that the firmware runs.
  BoardOutcome LeaveDfu();

  // Stops a run at its next step (any thread); the run closes the port and
  // reports how far it got.
  void Interrupt(int exitCode);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevant
