#pragma once
// brevant-cli records init URL and records sync URL.

#include "cli/options/cli_options.h"

namespace brevant::cli {

// Makes or upgrades the store's schema and pool, and says what it did.
int RunRecordsInit(const CliOptions& o);
// Sends what this machine's spool holds for the store.
int RunRecordsSync(const CliOptions& o);

}  // namespace brevant::cli
