#pragma once
// How often a station writes its ports' live state (production_line_state.h) to the
// store: at most once per kPortStateGap per port (4 writes a second), the
// latest state winning over any not yet written (progress is coalesced,
// nothing queues up behind a slow store), and a heartbeat once a port has
// had no write for kPortStateHeartbeat (an idle port still says the
// station is there). Pure: the caller owns the clock and passes the time.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/production_line_state.h"

namespace brevant::records {

inline constexpr std::chrono::milliseconds kPortStateGap{250};
inline constexpr std::chrono::milliseconds kPortStateHeartbeat{2000};

struct PacedWrite {
  PortStateRow row;      // its times are the writer's to fill
  bool changed = false;  // what a page shows changed since the last write (else a heartbeat)
};

class PortStatePacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PortStatePacer(std::chrono::milliseconds gap = kPortStateGap,
                          std::chrono::milliseconds heartbeat = kPortStateHeartbeat);

  // The port's state now (row.port names it); replaces one not yet written.
  // A state the same as the last one is no change.
  void Set(const PortStateRow& row);
  // The writes due at `now`, each port's latest; they count as written then.
  std::vector<PacedWrite> Take(Clock::time_point now);
  // A write that did not reach the store: its port's state is due again
  // (as a change) at its next slot, unless a newer one came meanwhile.
  void Unwritten(const PacedWrite& write);
  // When the next write is due; none while no port has a state.
  std::optional<Clock::time_point> Next() const;

 private:
  struct PortPace {
    PortStateRow row;
    bool pending = false;  // changed since its last write
    bool written = false;  // ever written
    Clock::time_point last{};
  };

  std::chrono::milliseconds gap_;
  std::chrono::milliseconds heartbeat_;
  std::map<std::string, PortPace> ports_;
};

// Whether two states of a port show the same on a page.
bool SameShown(const PortStateRow& a, const PortStateRow& b);

}  // namespace brevant::records
