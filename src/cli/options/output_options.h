#pragma once
// The output group: --json, and for the commands that talk to a board how
// much is said (-q, -v).

#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

struct OutputOptions {
  bool json = false;
  bool quiet = false;
  int verbose = 0;  // -v: 1, -vv: 2 and more
};

// --json, described as `what` ("Print a JSON array").
void AddJsonFlag(CLI::App& command, bool& json, const char* what);
// -q and -v.
void AddQuietVerboseOptions(CLI::App& command, OutputOptions& o);

}  // namespace brevant::cli
