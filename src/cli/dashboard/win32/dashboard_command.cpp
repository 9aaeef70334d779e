#include "cli/dashboard/dashboard_command.h"

#include <cstdio>

#include "update/exit_codes.h"

namespace brevant::cli {

int RunDashboard(const DashboardOptions&) {
  std::fprintf(stderr,
               "brevant-cli: dashboard is not available on Windows; run it on a Linux machine "
               "of the line\n");
  return EXIT_USAGE;
}

}  // namespace brevant::cli
