#pragma once
// brevant-cli flash (one board, or several at once: gang/) and leave-dfu,
// and what every command that flashes takes from its options: the board's
// job and the checks before any port is opened.

#include <optional>
#include <string>

#include "cli/flash/flash_options.h"
#include "cli/flash/leave_dfu_options.h"
#include "cli/options/board_run_options.h"
#include "update/board_update.h"

namespace brevant::cli {

// What every board of a run gets, on `port`.
BoardJob JobFor(const BoardRunOptions& o, const std::string& port);
// A flash's board: with its read interval and --stay-in-dfu.
BoardJob JobFor(const FlashOptions& o, const std::string& port);

// --stamp against the image, before any port is opened: empty when the
// stamp may go there (or the image cannot be loaded: flashing says why),
// else the usage error.
std::string StampUsageError(const BoardRunOptions& o);

// What flash and station check once parsed, before any port is opened: the
// recipe read and applied to `o` (its retries, a station's, into
// `recipeRetries`), the stamp against the image, one device under two names.
// Empty, or the usage error.
std::string RunUsageError(BoardRunOptions& o, std::optional<int>& recipeRetries);

// flash, on one port or on several at once; returns the exit code.
int RunFlash(FlashOptions o);

// leave-dfu; returns the exit code.
int RunLeaveDfu(const LeaveDfuOptions& o);

}  // namespace brevant::cli
