#pragma once
// brevant-cli info: how a firmware file is read and what it holds.

#include "cli/options/cli_options.h"

namespace brevant::cli {

int Info(const CliOptions& o);

}  // namespace brevant::cli
