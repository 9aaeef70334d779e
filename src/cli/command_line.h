#pragma once
// brevant-cli's command line: every command registered from its folder with
// its options (list/list_options.h, flash/flash_options.h, ...) on one
// parser (options/command_parser.h), in the order of the help. Pure: no I/O.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/dashboard/dashboard_options.h"
#include "cli/flash/flash_options.h"
#include "cli/flash/leave_dfu_options.h"
#include "cli/info/info_options.h"
#include "cli/list/list_options.h"
#include "cli/records/records_command_options.h"
#include "cli/report/report_options.h"
#include "cli/station/station_command_options.h"

namespace brevant::cli {

// --help: the help of the command it was given to.
struct HelpRequest {
  std::string text;
};
// -V, --version.
struct VersionRequest {};

// What was asked for: the command given with its options.
using CommandOptions =
    std::variant<HelpRequest, VersionRequest, ListOptions, InfoOptions, FlashOptions,
                 StationCommandOptions, RecordsInitOptions, RecordsSyncOptions, ReportOptions,
                 DashboardOptions, LeaveDfuOptions>;

struct ParseResult {
  std::optional<CommandOptions> options;  // empty on a usage error
  std::string error;                      // what was wrong, one line
  std::string helpCommand;                // the command to point to for help ("flash"), or empty
};

ParseResult ParseCliOptions(const std::vector<std::string>& args);

// The usage error as printed: the error on one line, then where to read more.
std::string UsageErrorText(const ParseResult& result);

// The whole help of the program, as --help prints it.
std::string CliUsage();

}  // namespace brevant::cli
