#pragma once
// What `brevant-cli info` takes: the image group and --json.

#include "cli/options/cli11_app.h"
#include "cli/options/image_options.h"

namespace brevant::cli {

class CommandParser;

struct InfoOptions : ImageOptions {
  bool json = false;  // --json: one JSON object
};

// The info command on `parser`; what is given lands in `o`.
CLI::App& AddInfoCommand(CommandParser& parser, InfoOptions& o);

}  // namespace brevant::cli
