#pragma once
// What `brevant-cli flash` takes (on one port, or on several at once: gang/):
// the groups of a board's run (cli/options/board_run_options.h) and what is
// flash's own.

#include "cli/options/board_run_options.h"
#include "cli/options/cli11_app.h"
#include "cli/terminal/progress_style.h"

namespace brevant::cli {

class CommandParser;

struct FlashOptions : BoardRunOptions {
  ProgressStyle progress = ProgressStyle::kAuto;  // --progress
  double waitSeconds = 0;  // --wait: how long a port that is not there may take to appear
  int readIntervalMs = 0;  // --read-interval; 0: bytes as soon as they arrive
  bool stayInDfu = false;  // --stay-in-dfu
};

// The flash command on `parser`; what is given lands in `o`.
CLI::App& AddFlashCommand(CommandParser& parser, FlashOptions& o);

}  // namespace brevant::cli
