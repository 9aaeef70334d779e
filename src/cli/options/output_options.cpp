#include "cli/options/output_options.h"

#include <CLI/CLI.hpp>

namespace brevant::cli {

void AddJsonFlag(CLI::App& cmd, bool& json, const char* what) {
  cmd.add_flag("--json", json, what);
}

void AddQuietVerboseOptions(CLI::App& cmd, OutputOptions& o) {
  cmd.add_flag("-q,--quiet", o.quiet, "Print only errors");
  cmd.add_flag("-v,--verbose", o.verbose,
               "Steps and link events on standard error;\n"
               "-vv adds every frame sent and received, in hex");
}

}  // namespace brevant::cli
