#pragma once
// What a board update reports as it goes, to whoever shows it: each step as
// a typed value, the transfer's progress in acknowledged bytes, warnings on
// the way, and why it failed. The command line's terminal output, the
// display of several boards and the station each implement it; the update
// itself never prints.
//
// Threads: called on the thread that runs the update (BoardUpdate::Run).

#include <cstdint>
#include <string>

#include "update/board_steps.h"
#include "update/update_events.h"

namespace brevant {

class BoardReport {
 public:
  virtual ~BoardReport() = default;

  virtual void Step(const BoardStep& step) = 0;
  // A line of its own, such as a hint after the result.
  virtual void Line(const std::string& text) = 0;
  virtual void Progress(std::uint32_t bytes, std::uint32_t total, double seconds) = 0;
  // Whether Progress shows anything. A report that shows none (a quiet run)
  // gets the progress once a second instead of ten times, which spares the
  // flashing thread most of its wakes while blocks go out.
  virtual bool ShowsProgress() const { return true; }
  // Why the update failed (the outcome's message).
  virtual void Error(const std::string& text) = 0;
  virtual void Warning(const std::string& text) = 0;
  // Every update event of the board, in order, before the update acts on it:
  // for a detailed trace. Most reports ignore it.
  virtual void Event(const UpdateEvent& /*event*/) {}
};

}  // namespace brevant
