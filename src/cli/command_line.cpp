/*
 * Registers the commands on one parser and turns an argument list into a command's options, a help
 * or version request, or a usage error. Each call builds its own CommandLine, whose options
 * structs the parse fills; the entry for the parsed command then copies its struct out, so the
 * result outlives the parser.
 */
#include "cli/command_line.h"

#include <functional>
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
  // Each command, and what it gives once it is the one parsed.
  std::vector<std::pair<const CLI::App*, std::function<CommandOptions()>>> commands;

  CommandLine() {
    Add(AddListCommand(parser, list), list);
    Add(AddInfoCommand(parser, info), info);
    Add(AddFlashCommand(parser, flash), flash);
    Add(AddStationCommand(parser, station), station);
    const RecordsCommands records = AddRecordsCommands(parser, recordsInit, recordsSync);
    Add(*records.init, recordsInit);
    Add(*records.sync, recordsSync);
    Add(AddReportCommand(parser, report), report);
    Add(AddDashboardCommand(parser, dashboard), dashboard);
    Add(AddLeaveDfuCommand(parser, leaveDfu), leaveDfu);
  }
  // The parser and the stored lambdas refer to this object's own members, so a copy would go on
  // using the original's options.
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Keeps the command's address as its key and a reference to its options. The copy into the
  // variant is made when the lambda runs, after the parse; at registration the struct holds no
  // parsed values yet.
  template <typename Options>
  void Add(const CLI::App& command, const Options& options) {
    commands.emplace_back(
        &command, [&options] { return CommandOptions(std::in_place_type<Options>, options); });
  }
};

}  // namespace

ParseResult ParseCliOptions(const std::vector<std::string>& args) {
  CommandLine line;
  const ParseOutcome parsed = line.parser.Parse(args);
  if (!parsed.error.empty()) return {std::nullopt, parsed.error, parsed.helpCommand};
  if (parsed.help) return {HelpRequest{*parsed.help}, "", ""};
  if (parsed.version) return {VersionRequest{}, "", ""};
  // Matched by address, so the parser has to report the same CLI::App object that was registered.
  for (const auto& [command, take] : line.commands) {
    if (command == parsed.command) return {take(), "", ""};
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
