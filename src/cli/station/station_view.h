#pragma once
// What the station shows of its ports and of itself, and where: each port's
// view (station_words.h), the lines off a terminal (one per event, naming
// its port), the live display on a terminal (the totals, one line per port,
// an alert above), the event stream's lines (station_events.h) and each
// port's live state for a dashboard. The ports' runners tell it what
// happened, under the station's lock (the *Locked calls); its printer writes
// it out on a thread of its own (Print), taking the lock only to gather what
// is to be written.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/station/station.h"
#include "cli/station/station_events.h"
#include "cli/station/station_policy.h"
#include "cli/station/station_words.h"
#include "update/board_update.h"

namespace brevant::cli {

class StationView {
 public:
  // `ports`: the jobs' ports, in the order of their keys; `station`: the
  // station's name in its events and live state. `options`, `policy`,
  // `mutex` and `changed` outlive the view; `changed` is notified whenever
  // anything is shown.
  StationView(const StationOptions& options, const std::vector<std::string>& ports,
              std::string station, const StationPolicy& policy, std::mutex& mutex,
              std::condition_variable& changed);

  // On a terminal the ports' lines are drawn in place; off it each event is
  // a line of its own.
  bool Live() const { return live_; }

  StationPortView& PortLocked(std::size_t port) { return ports_[port].view; }

  // A port's event: a line off a terminal.
  void EventLineLocked(std::size_t port, const std::string& text);
  // A step, line or warning of the board's session: the port's live line
  // shows the last, and off a terminal each is a line.
  void StepLocked(std::size_t port, const std::string& text);
  // The station's own event: a line off a terminal.
  void StationLineLocked(const std::string& text);

  // The port waits for its next board; its last result stays until it comes.
  void WaitingLocked(std::size_t port);
  // Board number `board` came on the port: its line starts afresh.
  void BoardBeganLocked(std::size_t port, unsigned board);
  // An attempt at the port's board begins: connecting, nothing sent. (The
  // port's line names the attempt with its result.)
  void AttemptBeganLocked(std::size_t port);
  // The acknowledged bytes of the board's `attempt`th attempt: every 10 % a
  // line and an event.
  void ProgressLocked(std::size_t port, unsigned attempt, std::uint32_t bytes, std::uint32_t total,
                      double seconds);
  // An attempt ended: its result event.
  void AttemptEndedLocked(std::size_t port, const BoardJob& job, const BoardOutcome& outcome);
  // The board's last attempt ended: its result and its hook, shown until
  // the next board comes; the totals event.
  void BoardEndedLocked(std::size_t port, const BoardOutcome& outcome, unsigned attempt);
  // The port takes no more boards: its last result stays on screen.
  void StoppedLocked(std::size_t port);

  // The records store was lost (`first`: it was there until now), or it is back.
  void StoreLostLocked(bool first);
  void StoreBackLocked();
  // The station stopped taking boards for its records (the policy's why).
  void RecordsStoppedLocked();
  // The totals event: of the whole station (`final` at its end).
  void StationTotalsLocked(bool final);

  // Something shown has changed: the printer wakes, and the ports' live
  // states are noted for the dashboard (never waiting for the store).
  void ChangedLocked();

  // The printer: event lines as they come; on a terminal the totals and one
  // line per port, redrawn at most every kRedrawPause and once a second for
  // the clock. Until EndLocked, and what was shown before it has been written.
  void Print();
  void EndLocked();

 private:
  struct Port {
    std::string name;
    StationPortView view;
    int lastTenth = 0;  // of the attempt's image, as the last progress line said
  };

  // The head of an event line: its port (none: the station), the station's
  // name and the time now.
  StationEventHead HeadLocked(std::optional<std::size_t> port) const;
  void TotalsEventLocked(std::optional<std::size_t> port, bool final);
  std::vector<std::string> DisplayLocked() const;

  const StationOptions& options_;
  const StationPolicy& policy_;
  std::mutex& mutex_;
  std::condition_variable& changed_;
  const bool live_;
  const std::string station_;
  std::vector<Port> ports_;

  std::deque<std::string> lines_;   // off a terminal, not yet written
  std::deque<std::string> events_;  // the event stream's, not yet written
  // Above everything in red while set: the station stopped taking boards
  // because a record could not be kept (RecordsAlertText).
  std::string alert_;
  unsigned bells_ = 0;  // failures since the last redraw: the live display rings
  bool redraw_ = false;
  bool ended_ = false;  // the printer ends
};

}  // namespace brevant::cli
