#pragma once
// brevant-cli list: the serial ports, as text or JSON.

#include "cli/options/cli_options.h"

namespace brevant::cli {

int ListPorts(const CliOptions& o);

}  // namespace brevant::cli
