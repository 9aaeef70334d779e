// The entry of libbrevant-dashboard.so (dashboard_module.h).

#include "dashboard/dashboard_module.h"

#include "brevant_version.h"

namespace brevant::dashboard {
namespace {

// A plain function, because the table's pointer type cannot hold a member function.
int Run(Dashboard& dashboard, const DashboardSettings& settings, std::FILE* out, std::FILE* err) {
  return dashboard.Run(settings, out, err);
}

void Stop(Dashboard& dashboard) {
  dashboard.Stop();
}

constexpr DashboardModule kModule{kDashboardModuleForm, BREVANT_VERSION, Run, Stop};

}  // namespace
}  // namespace brevant::dashboard

// C linkage keeps the name unmangled, so it matches the text in kDashboardModuleEntry; default
// visibility exports it even when the build hides other symbols.
extern "C" __attribute__((visibility("default"))) const brevant::dashboard::DashboardModule*
BrevantDashboard() {
  return &brevant::dashboard::kModule;
}
