// brevant-cli: list serial ports, describe a firmware file, flash it (one
// board, several at once, or board after board at a station), or switch a
// device's DFU mode off. Each command lives in its own folder with its
// options; this file only dispatches.

#include <cstdio>
#include <string>
#include <vector>

#include "brevant_version.h"
#include "cli/command_line.h"
#include "cli/dashboard/dashboard_command.h"
#include "cli/flash/flash_command.h"
#include "cli/info/info_command.h"
#include "cli/interrupts.h"
#include "cli/list/list_command.h"
#include "cli/records/records_command.h"
#include "cli/report/report_command.h"
#include "cli/run_registration.h"
#include "cli/station/station_command.h"
#include "update/exit_codes.h"

using namespace brevant;
using namespace brevant::cli;

namespace {

template <typename... Runs>
struct Dispatch : Runs... {
  using Runs::operator()...;
};
template <typename... Runs>
Dispatch(Runs...) -> Dispatch<Runs...>;

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: interruptions reach the sessions, and a closed
  // standard output never ends the process.
  IgnoreBrokenPipe();
  WatchInterrupts(OnInterrupt);

  const ParseResult parsed = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!parsed.options) {
    std::fprintf(stderr, "%s", UsageErrorText(parsed).c_str());
    return EXIT_USAGE;
  }
  return std::visit(Dispatch{
                        [](const HelpRequest& help) {
                          std::printf("%s", help.text.c_str());
                          return int{EXIT_OK};
                        },
                        [](const VersionRequest&) {
                          std::printf("brevant-cli %s\n", BREVANT_VERSION);
                          return int{EXIT_OK};
                        },
                        [](const ListOptions& o) { return ListPorts(o); },
                        [](const InfoOptions& o) { return Info(o); },
                        [](const FlashOptions& o) { return RunFlash(o); },
                        [](const StationCommandOptions& o) { return RunStation(o); },
                        [](const RecordsInitOptions& o) { return RunRecordsInit(o); },
                        [](const RecordsSyncOptions& o) { return RunRecordsSync(o); },
                        [](const ReportOptions& o) { return RunReport(o); },
                        [](const DashboardOptions& o) { return RunDashboard(o); },
                        [](const LeaveDfuOptions& o) { return RunLeaveDfu(o); },
                    },
                    *parsed.options);
}
