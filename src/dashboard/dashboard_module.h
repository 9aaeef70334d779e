#pragma once
// The dashboard (dashboard.h) lives in a module of its own,
// libbrevant-dashboard.so, which `brevant-cli dashboard` loads: the HTTP
// server's library, with its TLS and compression libraries, is read in only
// for that command. The command owns the Dashboard; the module runs and
// stops it.
// Its table is taken only with the program's form and version
// (platform/loaded_module.h: LoadModuleTable).

#include <cstdio>

#include "dashboard/dashboard.h"

namespace brevant::dashboard {

inline constexpr char kDashboardModuleFile[] = "libbrevant-dashboard.so";
inline constexpr char kDashboardModuleEntry[] = "BrevantDashboard";
// Grows with every change to DashboardModule, Dashboard or DashboardSettings.
inline constexpr int kDashboardModuleForm = 1;

struct DashboardModule {
  int form;             // kDashboardModuleForm of the module's build
  const char* version;  // BREVANT_VERSION of the module's build
  int (*run)(Dashboard& dashboard, const DashboardSettings& settings, std::FILE* out,
             std::FILE* err);
  void (*stop)(Dashboard& dashboard);  // from any thread
};

}  // namespace brevant::dashboard

// The module's one exported symbol.
extern "C" const brevant::dashboard::DashboardModule* BrevantDashboard();
