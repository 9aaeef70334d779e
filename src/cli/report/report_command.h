#pragma once
// brevant-cli report --records URL: the yield and failures a store holds.

#include "cli/options/cli_options.h"

namespace brevant::cli {

int RunReport(const CliOptions& o);

}  // namespace brevant::cli
