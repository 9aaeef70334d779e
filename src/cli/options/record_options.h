#pragma once
// The records group (flash, station): what is kept of each board's attempt
// and what it says: the records store (--records), the update log (--log),
// and the station, lot and operator every record names. Also the check of a
// records store's URL, which report, dashboard and records take as well.

#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

struct RecordOptions {
  std::string recordsUrl;  // --records URL; empty: no store
  std::string logPath;     // --log: the update log to append to; empty: none
  // What every record says: --station (empty: the host name), --lot, --operator.
  std::string stationName;
  std::string lot;
  std::string operatorName;
};

// --records URL, as a board's run takes it.
void AddRecordsOption(CLI::App& command, RecordOptions& o);
// --records URL, required, for a command that reads or keeps a store
// (report, dashboard).
void AddStoreOption(CLI::App& command, std::string& url);
// --log FILE; `what` is its description.
void AddLogOption(CLI::App& command, RecordOptions& o, const char* what);
// --station, --lot, --operator.
void AddRecordTagOptions(CLI::App& command, RecordOptions& o);

// A records store's URL (empty: none given) that this build can use;
// empty, or the usage error.
std::string RecordsUrlUsageError(const std::string& url);

}  // namespace brevant::cli
