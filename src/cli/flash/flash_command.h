#pragma once
// brevant-cli flash (one board) and leave-dfu, and what every command that
// flashes takes from the options: the board's job and the --stamp check.

#include <string>

#include "cli/options/cli_options.h"
#include "update/board_update.h"

namespace brevant::cli {

// What every board of a run gets, on `port`.
BoardJob JobFor(const CliOptions& o, const std::string& port);

// --stamp against the image, before any port is opened: empty when the
// stamp may go there (or the image cannot be loaded: flashing says why),
// else the usage error.
std::string StampUsageError(const CliOptions& o);

// flash on one port, or leave-dfu; returns the exit code.
int RunOnPort(const CliOptions& o);

}  // namespace brevant::cli
