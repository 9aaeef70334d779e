#include "cli/dashboard/dashboard_command.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "brevant_version.h"
#include "cli/run_registration.h"
#include "dashboard/dashboard_module.h"
#include "platform/loaded_module.h"
#include "update/exit_codes.h"

namespace brevant::cli {
namespace {

// The dashboard's module, or why there is none.
const dashboard::DashboardModule* LoadDashboard(std::string& why) {
  const platform::ModuleSymbol entry =
      platform::LoadModuleSymbol(dashboard::kDashboardModuleFile, dashboard::kDashboardModuleEntry);
  if (entry.address == nullptr) {
    why = entry.error;
    return nullptr;
  }
  const auto* module = reinterpret_cast<decltype(&BrevantDashboard)>(entry.address)();
  if (module == nullptr || module->form != dashboard::kDashboardModuleForm ||
      std::strcmp(module->version, BREVANT_VERSION) != 0) {
    why = std::string(dashboard::kDashboardModuleFile) + " is version " +
          (module != nullptr ? module->version : "?") + ", not this program's " + BREVANT_VERSION +
          ": install them together";
    return nullptr;
  }
  return module;
}

}  // namespace

int RunDashboard(const CliOptions& o) {
  std::string why;
  const dashboard::DashboardModule* module = LoadDashboard(why);
  if (module == nullptr) {
    std::fprintf(stderr, "brevant-cli: the dashboard cannot be loaded: %s\n", why.c_str());
    return EXIT_FAILURE_OTHER;
  }
  dashboard::DashboardSettings settings;
  settings.recordsUrl = o.recordsUrl;
  settings.listen = o.listen;
  settings.line.lot = o.lot;
  settings.line.shiftMs = static_cast<std::int64_t>(o.shiftHours) * 3'600'000;
  dashboard::Dashboard run;
  // Ctrl-C and a termination request are how a dashboard ends: exit 0.
  RunRegistration registration([&run, module](int) { module->stop(run); });
  return module->run(run, settings, stdout, stderr);
}

}  // namespace brevant::cli
