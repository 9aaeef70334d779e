#include "cli/flash/leave_dfu_options.h"

#include <CLI/CLI.hpp>

#include "cli/options/command_parser.h"
#include "cli/options/help_texts.h"

namespace brevant::cli {

CLI::App& AddLeaveDfuCommand(CommandParser& parser, LeaveDfuOptions& o) {
  CLI::App& leaveDfu =
      parser.AddCommand("leave-dfu", "Switch DFU mode off so that the device's firmware runs",
                        [&o](const CLI::App&) { return PortUsageError(o); });
  parser.AddNumberRule(kConnectTimeoutRule);
  AddPortOption(leaveDfu, o);
  AddJsonFlag(leaveDfu, o.json, "Print the outcome as one JSON object");
  AddQuietVerboseOptions(leaveDfu, o);
  AddConnectTimeoutOption(leaveDfu, o);
  leaveDfu.footer(std::string(kPortText) +
                  "\nThe device's answer does not say whether the firmware it holds is "
                  "complete:\nafter an update that did not finish, flash again instead.\n\n"
                  "Exit codes: 0 DFU mode off, 2 usage error, 4 the port cannot be opened,\n"
                  "5 the device did not confirm leaving DFU mode.\n");
  return leaveDfu;
}

}  // namespace brevant::cli
