#pragma once
// What `brevant-cli dashboard` takes: the store, where to listen, and which
// totals the page shows.

#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

class CommandParser;

struct DashboardOptions {
  std::string recordsUrl;                 // --records
  std::string listen = "127.0.0.1:8080";  // --listen ADDRESS:PORT
  std::string lot;                        // --lot: that lot's totals; empty: the shift's
  int shiftHours = 8;                     // --shift HOURS
  int retireHours = 12;                   // --retire HOURS
};

// The dashboard command on `parser` (on every build: the Windows one says
// it is not there); what is given lands in `o`.
CLI::App& AddDashboardCommand(CommandParser& parser, DashboardOptions& o);

}  // namespace brevant::cli
