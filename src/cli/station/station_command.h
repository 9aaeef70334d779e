#pragma once
// brevant-cli station: board after board on each port.

#include "cli/options/cli_options.h"

namespace brevant::cli {

int RunStation(const CliOptions& o);

}  // namespace brevant::cli
