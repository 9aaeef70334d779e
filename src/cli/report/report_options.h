#pragma once
// What `brevant-cli report` takes: the store, how the attempts are grouped
// and chosen, and how the report is printed.

#include <cstdint>
#include <optional>
#include <string>

#include "cli/options/cli11_app.h"

namespace brevant::cli {

class CommandParser;

struct ReportOptions {
  std::string recordsUrl;               // --records
  std::string reportBy = "hour";        // --by: hour, station, port or lot
  bool local = false;                   // --local: hours in local time
  std::string since;                    // --since, as typed (report_text.h reads it)
  std::string lot;                      // --lot: only that lot's attempts
  std::optional<std::uint64_t> serial;  // --serial: one unit's history
  std::string image;                    // --image: a SHA-256, 64 hex digits
  bool json = false;
  bool csv = false;
};

// The report command on `parser`; what is given lands in `o`.
CLI::App& AddReportCommand(CommandParser& parser, ReportOptions& o);

}  // namespace brevant::cli
