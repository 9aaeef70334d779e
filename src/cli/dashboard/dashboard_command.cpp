#include "cli/dashboard/dashboard_command.h"

#include <cstdio>

#include "cli/run_registration.h"
#include "dashboard/dashboard.h"

namespace brevant::cli {

int RunDashboard(const CliOptions& o) {
  dashboard::DashboardSettings settings;
  settings.recordsUrl = o.recordsUrl;
  settings.listen = o.listen;
  settings.line.lot = o.lot;
  settings.line.shiftMs = static_cast<std::int64_t>(o.shiftHours) * 3'600'000;
  dashboard::Dashboard run;
  // Ctrl-C and a termination request are how a dashboard ends: exit 0.
  RunRegistration registration([&run](int) { run.Stop(); });
  return run.Run(settings, stdout, stderr);
}

}  // namespace brevant::cli
