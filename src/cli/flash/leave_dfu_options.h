#pragma once
// What `brevant-cli leave-dfu` takes: the port group and the output group.
// It runs as flash does, on one port (flash_command.h).

#include "cli/options/cli11_app.h"
#include "cli/options/output_options.h"
#include "cli/options/port_options.h"

namespace brevant::cli {

class CommandParser;

struct LeaveDfuOptions : PortOptions, OutputOptions {};

// The leave-dfu command on `parser`; what is given lands in `o`.
CLI::App& AddLeaveDfuCommand(CommandParser& parser, LeaveDfuOptions& o);

}  // namespace brevant::cli
