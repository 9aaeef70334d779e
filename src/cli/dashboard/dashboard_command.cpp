/*
 * Loads the dashboard module, converts the parsed options into its settings and runs it, passing
 * its result on as the exit code. A module that does not load is reported on standard error and
 * gives EXIT_FAILURE_OTHER.
 */
#include "cli/dashboard/dashboard_command.h"

#include <cstdio>

#include "brevant_version.h"
#include "cli/run_registration.h"
#include "dashboard/dashboard_module.h"
#include "platform/loaded_module.h"
#include "update/exit_codes.h"

namespace brevant::cli {

int RunDashboard(const DashboardOptions& o) {
  const auto loaded = platform::LoadModuleTable<dashboard::DashboardModule>(
      dashboard::kDashboardModuleFile, dashboard::kDashboardModuleEntry,
      dashboard::kDashboardModuleForm, BREVANT_VERSION);
  if (loaded.table == nullptr) {
    std::fprintf(stderr, "brevant-cli: the dashboard cannot be loaded: %s\n", loaded.error.c_str());
    return EXIT_FAILURE_OTHER;
  }
  const dashboard::DashboardModule* module = loaded.table;
  dashboard::DashboardSettings settings;
  settings.recordsUrl = o.recordsUrl;
  settings.listen = o.listen;
  settings.productionLine.lot = o.lot;
  settings.productionLine.shiftMs = static_cast<std::int64_t>(o.shiftHours) * 3'600'000;
  // Widened before the multiplication: 720 hours are 2,592,000,000 ms, more than a 32-bit int
  // holds.
  settings.productionLine.retireMs = static_cast<std::int64_t>(o.retireHours) * 3'600'000;
  // Declared before the registration, whose callback refers to it, so it is destroyed after it.
  dashboard::Dashboard run;
  // Ctrl-C and a termination request are how a dashboard ends: exit 0.
  RunRegistration registration([&run, module](int) { module->stop(run); });
  return module->run(run, settings, stdout, stderr);
}

}  // namespace brevant::cli
