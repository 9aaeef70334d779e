#include "cli/command_line.h"

#include <utility>

#include "cli/options/command_parser.h"
#include "cli/options/usage_error.h"

namespace brevant::cli {
namespace {

// Every command's options, filled by one parse, on a parser that has each
// command in the order of the help.
struct CommandLine {
  CommandParser parser;
  ListOptions list;
  InfoOptions info;
  FlashOptions flash;
  StationCommandOptions station;
  RecordsInitOptions recordsInit;
  RecordsSyncOptions recordsSync;
  ReportOptions report;
  DashboardOptions dashboard;
  LeaveDfuOptions leaveDfu;
  std::vector<std::pair<const CLI::App*, CommandOptions (*)(const CommandLine&)>> commands;

  CommandLine() {
    Add(AddListCommand(parser, list), [](const CommandLine& l) { return Take(l.list); });
    Add(AddInfoCommand(parser, info), [](const CommandLine& l) { return Take(l.info); });
    Add(AddFlashCommand(parser, flash), [](const CommandLine& l) { return Take(l.flash); });
    Add(AddStationCommand(parser, station), [](const CommandLine& l) { return Take(l.station); });
    const RecordsCommands records = AddRecordsCommands(parser, recordsInit, recordsSync);
    Add(*records.init, [](const CommandLine& l) { return Take(l.recordsInit); });
    Add(*records.sync, [](const CommandLine& l) { return Take(l.recordsSync); });
    Add(AddReportCommand(parser, report), [](const CommandLine& l) { return Take(l.report); });
    Add(AddDashboardCommand(parser, dashboard),
        [](const CommandLine& l) { return Take(l.dashboard); });
    Add(AddLeaveDfuCommand(parser, leaveDfu),
        [](const CommandLine& l) { return Take(l.leaveDfu); });
  }

  template <typename Options>
  static CommandOptions Take(const Options& o) {
    return CommandOptions(std::in_place_type<Options>, o);
  }

  void Add(const CLI::App& command, CommandOptions (*take)(const CommandLine&)) {
    commands.emplace_back(&command, take);
  }
};

}  // namespace

ParseResult ParseCliOptions(const std::vector<std::string>& args) {
  CommandLine line;
  const ParseOutcome parsed = line.parser.Parse(args);
  if (!parsed.error.empty()) return {std::nullopt, parsed.error, parsed.helpCommand};
  if (parsed.help) return {HelpRequest{*parsed.help}, "", ""};
  if (parsed.version) return {VersionRequest{}, "", ""};
  for (const auto& [command, take] : line.commands) {
    if (command == parsed.command) return {take(line), "", ""};
  }
  return {std::nullopt, "no command given", ""};
}

std::string UsageErrorText(const ParseResult& result) {
  return UsageErrorText(result.error, result.helpCommand);
}

std::string CliUsage() {
  CommandLine line;
  return line.parser.Help();
}

}  // namespace brevant::cli
