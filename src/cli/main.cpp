// brevant-cli: list serial ports, describe a firmware file, flash it (one
// board, several at once, or board after board at a station), or switch a
// device's DFU mode off. Each command lives in its own folder; this file only
// dispatches.

#include <cstdio>
#include <string>
#include <vector>

#include "brevant_version.h"
#include "cli/dashboard/dashboard_command.h"
#include "cli/flash/flash_command.h"
#include "cli/gang/gang_command.h"
#include "cli/info/info_command.h"
#include "cli/interrupts.h"
#include "cli/list/list_command.h"
#include "cli/options/cli_options.h"
#include "cli/options/recipe.h"
#include "cli/port_claim.h"
#include "cli/records/records_command.h"
#include "cli/report/report_command.h"
#include "cli/run_registration.h"
#include "cli/station/station_command.h"
#include "settings/utf8_path.h"
#include "update/exit_codes.h"

using namespace brevant;
using namespace brevant::cli;

// Runs in a fixed order: parse the arguments, merge the recipe if one is named, make the checks
// that need the merged options, then hand over to one command, whose return value becomes the exit
// code.
int main(int argc, char** argv) {
  // Before any thread starts: interruptions reach the sessions, and a closed
  // standard output never ends the process.
  IgnoreBrokenPipe();
  WatchInterrupts(OnInterrupt);

  const auto parsed = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "%s", UsageErrorText(parsed).c_str());
    return EXIT_USAGE;
  }
  // A copy, because the recipe below fills in options that the command line left open.
  CliOptions o = *parsed.options;
  if (!o.recipePath.empty()) {
    const std::string command = o.command == Command::kStation ? "station" : "flash";
    const RecipeRead recipe = LoadRecipe(PathFromUtf8(o.recipePath));
    // An empty problem means success. An error from applying the recipe gets the recipe's path put
    // in front; one from loading it is shown as it came.
    std::string problem = recipe.recipe ? ApplyRecipe(*recipe.recipe, o) : recipe.problem;
    if (recipe.recipe && !problem.empty()) problem = o.recipePath + ": " + problem;
    if (!problem.empty()) {
      std::fprintf(stderr, "%s", UsageErrorText({std::nullopt, problem, command}).c_str());
      return EXIT_USAGE;
    }
  }
  switch (o.command) {
    case Command::kHelp:
      std::printf("%s", o.helpText.c_str());
      return EXIT_OK;
    case Command::kVersion:
      std::printf("brevant-cli %s\n", BREVANT_VERSION);
      return EXIT_OK;
    case Command::kList:
      return ListPorts(o);
    case Command::kInfo:
      return Info(o);
    case Command::kFlash:
    case Command::kStation: {
      const bool station = o.command == Command::kStation;
      // Checked here and not only in the parser, because the stamp options may have come from the
      // recipe just applied.
      const std::string stampError = StampUsageError(o);
      if (!stampError.empty()) {
        std::fprintf(
            stderr, "%s",
            UsageErrorText({std::nullopt, stampError, station ? "station" : "flash"}).c_str());
        return EXIT_USAGE;
      }
      // The parser has already refused the same port text given twice; this looks for one device
      // behind two different names.
      if (const std::string twice = SameDeviceError(o.ports); !twice.empty()) {
        std::fprintf(stderr, "%s",
                     UsageErrorText({std::nullopt, twice, station ? "station" : "flash"}).c_str());
        return EXIT_USAGE;
      }
      if (station) return RunStation(o);
      // A single port takes the same path as leave-dfu: the parser has copied the first entry of
      // `ports` into `port`.
      return o.ports.size() > 1 ? RunGang(o) : RunOnPort(o);
    }
    case Command::kLeaveDfu:
      return RunOnPort(o);
    case Command::kRecordsInit:
      return RunRecordsInit(o);
    case Command::kRecordsSync:
      return RunRecordsSync(o);
    case Command::kReport:
      return RunReport(o);
    case Command::kDashboard:
      return RunDashboard(o);
  }
  // The switch has no default label, so a compiler can warn when a new Command is not handled; a
  // value outside the list ends as a usage error.
  return EXIT_USAGE;
}
