/*
 * Declares the records command with its init and sync subcommands, and the checks that run on what
 * was typed. CLI11 writes the option values after this function has returned, so `init` and `sync`
 * are held by reference and must outlive the parser. The serial bounds are first taken as text,
 * and the init check turns them into numbers.
 */
#include "cli/records/records_command_options.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/options/command_parser.h"
#include "cli/options/help_texts.h"
#include "cli/options/record_options.h"
#include "cli/options/serial_number_option.h"

namespace brevant::cli {
namespace {

struct InitTexts {
  std::string firstSerial;
  std::string lastSerial;
};

}  // namespace

RecordsCommands AddRecordsCommands(CommandParser& parser, RecordsInitOptions& init,
                                   RecordsSyncOptions& sync) {
  CLI::App& records = parser.AddCommand("records", "Make, upgrade or catch up a records store");
  // Exactly one of init and sync must be given; the bare command is a usage error.
  records.require_subcommand(1, 1);
  records.footer(std::string(kRecordsUrlText) +
                 "\nExit codes: 0 done, 2 usage error, 10 the store cannot be reached or\n"
                 "refused what was asked.\n");

  // Shared with the check below, whose copy of the pointer keeps the strings alive for the options
  // that write into them.
  auto texts = std::make_shared<InitTexts>();
  CLI::App& initCommand = parser.AddSubcommand(
      records, "init",
      "Make or upgrade the store's schema and its serial\n"
      "pool (as the store's owner; safe to run again)",
      [&init, texts](const CLI::App&) {
        // The list is built in full before the loop starts, so all three checks run; the loop then
        // returns the first error in the order first, last, URL.
        for (const std::string& e :
             {SerialNumberUsageError(texts->firstSerial, "--first-serial", init.firstSerial),
              SerialNumberUsageError(texts->lastSerial, "--last-serial", init.lastSerial),
              RecordsUrlUsageError(init.recordsUrl)}) {
          if (!e.empty()) return e;
        }
        // An empty string means that nothing is wrong.
        return std::string();
      });
  initCommand.add_option("URL", init.recordsUrl, "The records store")->required();
  initCommand
      .add_option("--first-serial", texts->firstSerial,
                  "The pool's first number (default 1); the pool only\n"
                  "moves forward")
      ->option_text("N");
  initCommand
      .add_option("--last-serial", texts->lastSerial, "The pool's last number (default: none)")
      ->option_text("M");
  initCommand.footer(std::string(kRecordsUrlText));

  CLI::App& syncCommand = parser.AddSubcommand(
      records, "sync", "Send the records this machine's spool holds for the\nstore",
      [&sync](const CLI::App&) { return RecordsUrlUsageError(sync.recordsUrl); });
  syncCommand.add_option("URL", sync.recordsUrl, "The records store")->required();
  syncCommand.footer(std::string(kRecordsUrlText));
  // The order must be that of the fields of RecordsCommands: both are CLI::App pointers, so a swap
  // would still compile.
  return {&initCommand, &syncCommand};
}

}  // namespace brevant::cli
