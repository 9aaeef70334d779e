#pragma once
// brevant-cli records init URL and records sync URL.

#include "cli/records/records_command_options.h"

namespace brevant::cli {

// Makes or upgrades the store's schema and pool, and says what it did.
int RunRecordsInit(const RecordsInitOptions& o);
// Sends what this machine's spool holds for the store.
int RunRecordsSync(const RecordsSyncOptions& o);

}  // namespace brevant::cli
