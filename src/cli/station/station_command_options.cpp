/*
 * Registers the station subcommand and describes it to the parser. Option values land in the
 * caller's StationCommandOptions, while a few raw texts go to a shared holder that the usage check
 * reads along with them. That check is handed over before the options are added, so it has values
 * to look at only when it is called later.
 */
#include "cli/station/station_command_options.h"

#include <CLI/CLI.hpp>

#include <memory>

#include "cli/options/command_parser.h"
#include "cli/options/finite_number.h"
#include "cli/options/help_texts.h"

namespace brevant::cli {
namespace {

// The 5 is written out here and again in the --retries help, so a change of kMaxRetries needs both
// texts changed too.
constexpr NumberRule kRetriesRule = {"--retries", "a whole number from 0 to 5", true, kMaxRetries};
// What may be given beside --recipe, in the words of the error.
constexpr const char* kBesideRecipeText = "-p, --station, --operator, --json, -q and -v";
// One number key per port.
constexpr std::size_t kMaxPorts = 9;

}  // namespace

// The options write into `o` and the usage check refers to it, so `o` must outlive the parser's
// use of the command.
CLI::App& AddStationCommand(CommandParser& parser, StationCommandOptions& o) {
  // Held by shared_ptr because the check below is called after this function has returned: its
  // copy of the pointer keeps the texts alive.
  auto texts = std::make_shared<BoardRunTexts>();
  CLI::App& station = parser.AddCommand(
      "station", "Flash board after board as they are plugged in",
      [&o, texts](const CLI::App& command) {
        if (std::string e = BoardRunUsageError(command, o, *texts, kBesideRecipeText); !e.empty()) {
          return e;
        }
        // PortOfKey maps only '1' to '9', so a tenth port could not be picked by key. Nine ports
        // pass and ten are refused; the message spells the limit out and must follow kMaxPorts.
        if (o.ports.size() > kMaxPorts) {
          return std::string("a station takes at most 9 ports (one number key each)");
        }
        return std::string();
      });
  parser.AddNumberRule(kConnectTimeoutRule);
  parser.AddNumberRule(kRetriesRule);
  AddFileOrRecipeOperand(station, o);
  AddRecipeOption(station, o, "--operator, --json, -q and -v may be given");
  AddPortsOption(station, o,
                 "A port boards come on; repeat it for several\n"
                 "fixtures");
  AddJsonFlag(station, o.json,
              "One JSON object per line on standard output for each\n"
              "event: arrived, progress (every 10 %), result,\n"
              "totals; other lines go to standard error");
  AddQuietVerboseOptions(station, o);
  AddConnectTimeoutOption(station, o);
  AddRawOption(station, o);
  AddBaseOption(station, texts->base);
  AddLogOption(station, o, "Append one JSON line per board and attempt to FILE");
  AddIdentityOptions(station, o, texts->stamp);
  AddRecordsOption(station, o);
  AddRecordTagOptions(station, o);
  // N counts the attempts after the first: --retries 2 allows three attempts in all, as
  // RetryAllowed accepts attempts 1 and 2 and refuses 3.
  station
      .add_option("--retries", o.retries,
                  "Try a board again up to N times (0 to 5, default 0)\n"
                  "after a refused erase or block or a lost answer\n"
                  "(exit 6, 7, 8), from DFU on, 1 s later; it keeps\n"
                  "its serial number")
      ->option_text("N")
      ->check(FiniteNumberIn(0, kMaxRetries));
  // The poll time, the keys and the exit codes are plain text here, tied to no constant, so a
  // change of behaviour needs this text changed by hand.
  station.footer(
      std::string(kPortText) + kFileText +
      "\nEach port runs a loop: wait for a board, flash it, show its result, wait for it\n"
      "to go, and again. A board comes when its port appears (checked every 150 ms)\n"
      "and goes when the port disappears. For a port that stays (a fixed adapter, a\n"
      "network port) the next board starts on Enter (one port) or the port's number\n"
      "key (several ports). On a terminal: the totals and one live line per port;\n"
      "otherwise one line per event, naming its port. The first Ctrl-C stops taking\n"
      "new boards and lets the boards under way finish; a second interrupts them.\n"
      "A board is known by its device node, not its path: a port replaced or\n"
      "re-plugged between two looks is a new board. Each port is locked for the\n"
      "station's whole life: another station, flash or gang on it is refused.\n"
      "A record that cannot be written (the log, the serial file, the records\n"
      "store's spool) stops the station taking boards until it is ended. A records\n"
      "store (--records) lost mid-run holds new boards until it is back.\n\n"
      "Exit codes: 0 no board failed, else the code of the first board that failed\n"
      "(see 'brevant-cli --help'); 10 when the station stopped for its records, or\n"
      "ended with records still waiting in the spool;\n"
      "2 usage error, also for one device given under two names; 4 a port is\n"
      "locked by another brevant-cli; 3 the image cannot be used.\n");
  return station;
}

}  // namespace brevant::cli
