#pragma once
// brevant-cli dashboard: runs the line's page (src/dashboard) until Ctrl-C
// or a termination request. Linux only: the Windows build says it is not
// available there (win32/dashboard_command.cpp).

#include "cli/dashboard/dashboard_options.h"

namespace brevant::cli {

int RunDashboard(const DashboardOptions& options);

}  // namespace brevant::cli
