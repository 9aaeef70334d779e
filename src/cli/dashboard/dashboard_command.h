#pragma once
// brevant-cli dashboard: runs the line's page (src/dashboard) until Ctrl-C
// or a termination request. Linux only: the Windows build says it is not
// available there (win32/dashboard_command.cpp).

#include "cli/options/cli_options.h"

namespace brevant::cli {

int RunDashboard(const CliOptions& options);

}  // namespace brevant::cli
