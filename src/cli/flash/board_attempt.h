#pragma once
// The steps around one board's update that the command line adds:
// waiting for its port to appear (--wait) and appending the attempt to the
// update log (--log). Shared by the flash of one board and of several.

#include <functional>
#include <string>
#include <vector>

#include "platform/serial_ports.h"
#include "serial/port_wait.h"
#include "update/board_steps.h"
#include "update/board_update.h"

namespace brevant::cli {

// With `waitSeconds` > 0 and the port not there, tells `say` of the step
// (step::WaitingForPort) and waits for it on `clock`. Returns true when the
// session may start (also when no wait was asked for: the session then
// reports a missing port itself); false with `outcome` saying why: the port
// did not appear in time (exit 4), or the wait was cancelled (the code
// `interrupted` gives, 130 when none).
bool AwaitBoardPort(const std::string& port, double waitSeconds, WaitClock& clock,
                    const std::function<int()>& interrupted,
                    const std::function<void(const BoardStep&)>& say, BoardOutcome& outcome);

// Appends the attempt to the update log at `path`, with the same values as
// its JSON (FlashJson); `listed` gives the port's stable name. The log's
// lock is waited for until `cancelled` (when given) says true. Returns an
// empty text, or what went wrong.
std::string LogBoard(const std::string& path, const BoardJob& job, const BoardOutcome& outcome,
                     const std::vector<platform::PortInfo>& listed,
                     const std::function<bool()>& cancelled = {});

// A board whose record could not be written: its outcome becomes exit 10,
// `records` (or, when an interruption ended the wait for the log's lock,
// `interruptedCode` and `interrupted`), and its message says the log's
// problem and how the board itself ended.
void FailForRecords(BoardOutcome& outcome, const std::string& logProblem, int interruptedCode = 0);

}  // namespace brevant::cli
