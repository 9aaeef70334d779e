#pragma once
// What `brevant-cli list` takes.

#include "cli/options/cli11_app.h"

namespace brevant::cli {

class CommandParser;

struct ListOptions {
  bool json = false;  // --json: a JSON array
};

// The list command on `parser`; what is given lands in `o`.
CLI::App& AddListCommand(CommandParser& parser, ListOptions& o);

}  // namespace brevant::cli
