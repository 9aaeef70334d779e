/*
 * Adds the list command, whose one option writes into `o`, so `o` must still exist when the
 * arguments are parsed.
 */
#include "cli/list/list_options.h"

#include <CLI/CLI.hpp>

#include "cli/options/command_parser.h"
#include "cli/options/output_options.h"

namespace brevant::cli {

CLI::App& AddListCommand(CommandParser& parser, ListOptions& o) {
  CLI::App& list = parser.AddCommand("list", "List the serial ports");
  AddJsonFlag(list, o.json, "Print a JSON array");
  list.footer("Exit codes: 0 listed (also when there is no port), 2 usage error.\n");
  return list;
}

}  // namespace brevant::cli
