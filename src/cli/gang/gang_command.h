#pragma once
// brevant-cli flash with several ports: every board at once.

#include "cli/options/cli_options.h"

namespace brevant::cli {

int RunGang(const CliOptions& o);

}  // namespace brevant::cli
