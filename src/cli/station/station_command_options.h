#pragma once
// What `brevant-cli station` takes: the groups of a board's run
// (cli/options/board_run_options.h) and --retries. (StationOptions, in
// station.h, is what the running station is given.)

#include "cli/options/board_run_options.h"
#include "cli/options/cli11_app.h"

namespace brevant::cli {

class CommandParser;

struct StationCommandOptions : BoardRunOptions {
  // --retries: a board that failed with a transient cause (exit 6, 7 or 8)
  // is tried again this many times at most, keeping its number.
  int retries = 0;
};

// The station command on `parser`; what is given lands in `o`.
CLI::App& AddStationCommand(CommandParser& parser, StationCommandOptions& o);

}  // namespace brevant::cli
