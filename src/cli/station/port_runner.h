#pragma once
// One port of the station, on a thread of its own: it waits for a board,
// runs the board's attempts through the one board attempt of every front
// end (update/board_attempt.h), each with its record, shows the result and
// waits for the board to go; and again, until the station stops taking
// boards. What it decides it asks of the station's policy
// (station_policy.h); what it shows goes to the station's view
// (station_view.h).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli/station/station.h"
#include "cli/station/station_policy.h"
#include "cli/station/station_view.h"
#include "cli/terminal/detail_lines.h"
#include "platform/serial_ports.h"
#include "update/board_attempt.h"
#include "update/board_update.h"

namespace brevant::cli {

class PortRunner;

// What the ports of one station share. The policy and the view are kept
// under `mutex`; every wait of the station waits on `changed`.
struct StationParts {
  const StationOptions& options;
  std::mutex& mutex;
  std::condition_variable& changed;
  StationPolicy& policy;
  StationView& view;
  const std::vector<std::unique_ptr<PortRunner>>& ports;
  // The ports the system listed when the station started, for the records
  // (none without records).
  const std::vector<platform::PortInfo>& listed;
  DetailLines detail;  // -v, -vv
  // The image file changed on disk since it was pinned: said once, by the
  // first board that found it so.
  std::atomic<bool> pinnedFileChangeWarned{false};
};

class PortRunner final : public UpdateObserver {
 public:
  // The station's `index`th port, running `job` for every board on it.
  PortRunner(StationParts& parts, std::size_t index, BoardJob job);

  // The port's loop of boards, until the station stops taking boards.
  void Run();

  void OnUpdateEvent(const UpdateEvent& event) override;

  // Under the station's lock:
  // Whether an attempt at a board is under way on the port.
  bool UnderWayLocked() const { return attempt_ != nullptr; }
  // Interrupts the attempt under way (none: nothing).
  void InterruptLocked(int exitCode);
  // The operator pressed the port's key: once its board has ended, its next
  // board is there.
  void KeyPressedLocked();

 private:
  class Output;

  // The port as it is now: there or not, and its device node.
  PortLook Look() const;
  bool WaitForBoard();
  // After a board: its port disappears or the operator presses its key
  // (true: wait for the next); false when the station stops meanwhile.
  bool WaitForBoardToGo();
  // One board: its attempts, each one record, until one succeeds or may not
  // be tried again; then its result.
  void RunBoard();
  BoardOutcome RunAttempt(BoardAttempt& attempt);
  // Whether another attempt at the board follows this one: a retry the
  // policy allows, after its pause, on the same board; or, when the attempt
  // found the store lost before its number, once the store is back, on the
  // same board.
  bool AnotherAttempt(const BoardOutcome& outcome);
  // The retry's pause, said on the port's line; whether the same board is
  // still there after it (false: the station stopped meanwhile). Under `lock`.
  bool PauseBeforeRetry(std::unique_lock<std::mutex>& lock, const BoardOutcome& outcome);
  // Waits while the records store is lost, trying it again as its backoff
  // allows; false when the station stops meanwhile.
  bool WaitForStore();
  void Finish(const BoardOutcome& outcome);
  // Every board gets the image pinned at start; a file changed on disk is
  // said once, and never reaches a board.
  void WarnIfThePinnedFileChanged();
  // A record could not be kept: no new board from now on, for good.
  void StopForRecordsLocked(const std::string& why);
  // Waits on the station's condition until the port's next look, or `woken`.
  template <typename Woken>
  void WaitForNextLook(std::unique_lock<std::mutex>& lock, Woken woken);

  StationParts& parts_;
  const std::size_t index_;
  BoardJob job_;
  const bool network_;       // a network port: always there, known by no node
  BoardTurn turn_;           // under the station's lock
  bool keyArmed_ = false;    // under the station's lock: its result shows, its key starts the next
  bool keyPressed_ = false;  // under the station's lock
  BoardAttempt* attempt_ = nullptr;  // under the station's lock, while an attempt runs
  // The last attempt found the records store lost when it was to take its
  // number: nothing was erased, and the board waits for the store.
  std::atomic<bool> numberLost_{false};
};

}  // namespace brevant::cli
