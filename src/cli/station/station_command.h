#pragma once
// brevant-cli station: board after board on each port.

#include "cli/station/station_command_options.h"

namespace brevant::cli {

int RunStation(StationCommandOptions o);

}  // namespace brevant::cli
