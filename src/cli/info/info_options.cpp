/*
 * Adds the info command to the parser. The check given to AddCommand reads the --base text and `o`
 * when the parser calls it, after this function has returned, so `o` must outlive the parser.
 */
#include "cli/info/info_options.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/options/command_parser.h"
#include "cli/options/help_texts.h"
#include "cli/options/output_options.h"

namespace brevant::cli {

CLI::App& AddInfoCommand(CommandParser& parser, InfoOptions& o) {
  // Shared by the option and the check: a plain local string would be gone by the time the check
  // reads it.
  auto baseText = std::make_shared<std::string>();
  CLI::App& info =
      parser.AddCommand("info",
                        "Show what a firmware file holds: its content, size,\n"
                        "checksum and SHA-256, and whether it fits the device",
                        [&o, baseText](const CLI::App&) { return BaseUsageError(*baseText, o); });
  AddFileOperand(info, o);
  AddJsonFlag(info, o.json, "Print a JSON object");
  AddRawOption(info, o);
  AddBaseOption(info, *baseText);
  info.footer(std::string(kFileText) +
              "\nExit codes: 0 the image fits the device, 2 usage error, 3 the file cannot be\n"
              "used or is too big for the device.\n");
  return info;
}

}  // namespace brevant::cli
